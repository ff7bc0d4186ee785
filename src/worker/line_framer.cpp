/*
 * Splits command-channel bytes into lines: take_read stores one read's bytes, and frame walks them
 * from pending_position_ until the first line end or fault, keeping a begun line in line_ from one
 * read to the next. Bytes after a finished line stay pending, so the caller calls frame until
 * has_pending is false before the next take_read, which aborts otherwise.
 */
#include "worker/line_framer.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "worker/codes.h"

namespace kestrane::worker {
namespace {

constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kCarriageReturn = 0x0D;

}  // namespace

void LineFramer::take_read(util::ByteView bytes) {
  // The reader asks for no more than 4,096 bytes and only with nothing
  // pending; anything else is a fault of this program.
  if (has_pending() || bytes.size() > kMaxStdinReadBytes) std::abort();
  pending_.assign(bytes.begin(), bytes.end());
  pending_position_ = 0;
}

util::Result<CommandLine> LineFramer::frame() {
  util::ByteCursor cursor(util::ByteView(pending_).subspan(pending_position_));
  auto framed = frame_from(cursor);
  // The cursor counts only the bytes it consumed, so after a line end or a fault the rest of the
  // read is still pending.
  pending_position_ += cursor.position();
  return framed;
}

util::Result<CommandLine> LineFramer::frame_from(util::ByteCursor& cursor) {
  while (const auto byte = cursor.read_u8()) {
    if (*byte == kLineFeed) {
      if (line_.empty()) return codes::EMPTY_COMMAND_LINE;
      return CommandLine(std::exchange(line_, {}));
    }
    if (*byte == kCarriageReturn) return codes::CR_LINE_FORBIDDEN;
    // The bound is checked before the push, so a line of exactly 65,536 bytes passes and the
    // 65,537th byte fails.
    if (line_.size() == kMaxCommandLineBytes) return codes::COMMAND_LINE_BOUND;
    line_.push_back(*byte);
  }
  // None: every pending byte was consumed and now sits in line_.
  return CommandLine();
}

util::Result<CommandLine> LineFramer::finish_at_eof() const {
  if (!line_.empty()) return codes::PARTIAL_LINE_AT_EOF;
  return CommandLine();
}

}  // namespace kestrane::worker

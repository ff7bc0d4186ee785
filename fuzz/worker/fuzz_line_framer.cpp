// Command bytes come from the supervising process, in reads of whatever size
// the pipe gives. However the stream is cut into reads, the framer must give
// the lines and the refusal that one plain pass over the whole stream gives,
// and never a line that breaks the framing rules.
//
// Input: a list of reads. A byte h below 0xFE is a read of the next h + 1
// bytes (fewer at the end of the input); 0xFE and a count n is n * 512 bytes
// "x" in reads of 4,096, so that lines can reach the 65,536-byte bound.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "util/byte_cursor.h"
#include "worker/line_framer.h"

using namespace kestrane;

namespace {

constexpr std::uint8_t kRunMarker = 0xFE;
constexpr std::size_t kRunUnit = 512;
// Room for a longest line and a few reads after it.
constexpr std::size_t kLongestStream = worker::kMaxCommandLineBytes + 4 * worker::kMaxStdinReadBytes;

struct Stream {
  util::Bytes bytes;
  std::vector<std::size_t> read_sizes;

  void add_read(util::ByteView read) {
    bytes.insert(bytes.end(), read.begin(), read.end());
    read_sizes.push_back(read.size());
  }
};

Stream decode(util::ByteCursor input) {
  Stream stream;
  while (stream.bytes.size() < kLongestStream) {
    const auto header = input.read_u8();
    if (!header) break;
    if (*header == kRunMarker) {
      const util::Bytes run(std::size_t{input.read_u8().value_or(1)} * kRunUnit, static_cast<std::uint8_t>('x'));
      util::ByteCursor pieces(run);
      while (!pieces.at_end()) {
        stream.add_read(*pieces.read_bytes(std::min(pieces.remaining(), worker::kMaxStdinReadBytes)));
      }
    } else {
      const auto read = input.read_bytes(std::min(std::size_t{*header} + 1, input.remaining()));
      if (!read->empty()) stream.add_read(*read);
    }
  }
  return stream;
}

// A line as its bytes; the end as "EOF" or a code's text.
using Outcomes = std::vector<std::string>;

Outcomes ending(Outcomes outcomes, std::string end) {
  outcomes.push_back(std::move(end));
  return outcomes;
}

Outcomes frame_plainly(const util::Bytes& bytes) {
  Outcomes outcomes;
  std::string line;
  for (const std::uint8_t byte : bytes) {
    if (byte == '\n') {
      if (line.empty()) return ending(std::move(outcomes), "EMPTY_COMMAND_LINE");
      outcomes.push_back(line);
      line.clear();
    } else if (byte == '\r') {
      return ending(std::move(outcomes), "CR_LINE_FORBIDDEN");
    } else if (line.size() == worker::kMaxCommandLineBytes) {
      return ending(std::move(outcomes), "COMMAND_LINE_BOUND");
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
  return ending(std::move(outcomes), line.empty() ? "EOF" : "PARTIAL_LINE_AT_EOF");
}

std::string end_text(const util::Result<worker::CommandLine>& end) {
  if (!end) return std::string(end.error().code.text());
  if (end->has_value()) std::abort();  // a line where none can be
  return "EOF";
}

Outcomes frame_in_reads(const Stream& stream) {
  worker::LineFramer framer;
  Outcomes outcomes;
  util::ByteCursor rest(stream.bytes);
  auto next_read = stream.read_sizes.begin();
  for (;;) {
    const auto framed = framer.frame();
    if (!framed) return ending(std::move(outcomes), end_text(framed));
    if (framed->has_value()) {
      const util::Bytes& line = **framed;
      if (line.empty() || line.size() > worker::kMaxCommandLineBytes) std::abort();
      outcomes.emplace_back(line.begin(), line.end());
      continue;
    }
    if (framer.has_pending()) std::abort();  // nothing framed, yet bytes left over
    if (next_read == stream.read_sizes.end()) return ending(std::move(outcomes), end_text(framer.finish_at_eof()));
    framer.take_read(*rest.read_bytes(*next_read++));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Stream stream = decode(util::ByteCursor(util::ByteView(data, size)));
  if (frame_in_reads(stream) != frame_plainly(stream.bytes)) std::abort();
  return 0;
}

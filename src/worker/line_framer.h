#pragma once

#include <cstddef>
#include <optional>

#include "util/byte_cursor.h"
#include "util/bytes.h"
#include "util/error_code.h"
#include "util/result.h"

// Cuts the bytes of the command channel into command lines: 1 to 65,536 bytes
// that hold no carriage return, each ended by one line feed. The first faulty
// byte decides, and nothing after it is looked at.
namespace kestrane::worker {

inline constexpr std::size_t kMaxCommandLineBytes = 65'536;  // the line feed not counted
inline constexpr std::size_t kMaxStdinReadBytes = 4'096;

// A command line without its line feed, or none: no complete line yet from
// the framer, the end of input from the reader.
using CommandLine = std::optional<util::Bytes>;

class LineFramer {
 public:
  // Whether bytes of the last read are still to be framed.
  bool has_pending() const { return pending_position_ < pending_.size(); }

  // Takes the bytes of one read, at most 4,096, once every byte before them
  // has been framed.
  void take_read(util::ByteView bytes);

  // Frames pending bytes, oldest first, until a line ends: that line, none
  // when the pending bytes ran out first (they are then part of the line being
  // built), or "EMPTY_COMMAND_LINE", "CR_LINE_FORBIDDEN" or
  // "COMMAND_LINE_BOUND". Bytes after a line's end stay pending.
  util::Result<CommandLine> frame();

  // The input has ended: none when no line is begun, else "PARTIAL_LINE_AT_EOF".
  util::Result<CommandLine> finish_at_eof() const;

 private:
  util::Result<CommandLine> frame_from(util::ByteCursor& cursor);

  util::Bytes pending_;
  std::size_t pending_position_ = 0;
  util::Bytes line_;
};

}  // namespace kestrane::worker

#pragma once

#include <string>

#include "platform/standard_input.h"
#include "util/error_code.h"
#include "util/result.h"
#include "worker/deadline_watch.h"
#include "worker/line_framer.h"

// The command channel's side of standard input: one command line per call,
// never blocking on the pipe. It takes only the bytes the pipe says are
// waiting and, while none are, sleeps in short slices, so that between two
// commands the session's deadline watchdog keeps running even when the
// supervisor sends nothing.
namespace kestrane::worker {

// Standard input (a byte-mode pipe) with the bytes read ahead and the line
// being built. It lives as long as the command loop.
class StdinLineReader {
 public:
  explicit StdinLineReader(platform::StandardInput input) : input_(input) {}

 private:
  friend util::Result<CommandLine> read_command_line(StdinLineReader& reader, DeadlineWatch* session);

  platform::StandardInput input_;
  LineFramer framer_;
};

// The next command line (without its line feed), or none at a clean end of
// input, or the framing refusal: "EMPTY_COMMAND_LINE", "CR_LINE_FORBIDDEN",
// "COMMAND_LINE_BOUND", "PARTIAL_LINE_AT_EOF", "STDIN_READ_COUNT_INVALID", or
// a native error of the peek or the read, whose text read_error_text gives.
// `session` is the open session, or nullptr: its watchdog runs before each
// look at the pipe, and its time before its reserve shortens the sleeps.
// After a refusal or the end of input the reader is not called again.
util::Result<CommandLine> read_command_line(StdinLineReader& reader, DeadlineWatch* session);

// The text of a refusal of read_command_line as the error line carries it: a
// native error's prefix followed by its Windows error number in decimal, read
// as a signed 32-bit number ("STDIN_PEEK_NATIVE_ERROR_5"), every other code as
// it stands.
std::string read_error_text(const util::ErrorCode& error);

}  // namespace kestrane::worker

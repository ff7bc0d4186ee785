#pragma once

#include <cstddef>

#include "util/bytes.h"
#include "util/result.h"

// The process's standard output, written without any buffer of our own.
namespace kestrane::platform {

// Writes all of `bytes` to standard output, holding the process's
// standard-output lock throughout so that no other thread's bytes come between
// them. When it returns success every byte is with the operating system;
// nothing waits in the process. A pipe whose reader has gone fails the write
// (no_data, as WriteFile reports it) and never ends the process: on POSIX the
// first call sets SIGPIPE to be ignored, process-wide. A failed write may
// have written some of the bytes.
util::Result<void> write_standard_output(util::ByteView bytes);

#ifdef KESTRANE_TEST_HOOKS
namespace test_hooks {

// A pipe that the seam takes as standard output (as SetStdHandle would set it)
// for as long as this lives; the test holds its reading end. It has room for
// one page only, so a longer line stays stuck in its write until it is read.
class StandardOutputPipe {
 public:
  StandardOutputPipe();
  StandardOutputPipe(const StandardOutputPipe&) = delete;
  StandardOutputPipe& operator=(const StandardOutputPipe&) = delete;
  // Closes the reading end first, so that a write stuck on the full pipe fails
  // and lets go of the standard-output lock, then puts back the standard
  // output it stood in for.
  ~StandardOutputPipe();

  // Waits until `count` bytes have arrived, or nothing more has come for 30 s,
  // and returns what came.
  util::Bytes read(std::size_t count);
  // Every later write to the pipe fails.
  void close_reading_end();

 private:
  int reading_end_ = -1;
  int writing_end_ = -1;
  int replaced_ = -1;
};

}  // namespace test_hooks
#endif

}  // namespace kestrane::platform

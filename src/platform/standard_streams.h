#pragma once

// The process's three standard streams as a program finds them at its start.
namespace kestrane::platform {

// Gives every standard stream the process was started without (on POSIX a
// closed descriptor 0, 1 or 2) the null device: input that ends at once,
// output that goes nowhere. Otherwise the next file the program opens (a log,
// a journal, a lock) takes that number, and what is meant for the stream
// lands in the file. Call it first in main, before anything opens a file or
// starts a thread. False when a stream could not be given it: the program must
// then end at once. Where a file never takes a standard stream's place
// (Windows handles), it does nothing and succeeds.
bool occupy_closed_standard_streams();

}  // namespace kestrane::platform

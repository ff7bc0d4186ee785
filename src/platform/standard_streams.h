#pragma once

// The process's three standard streams as a program finds them at its start.
namespace kestrane::platform {

// Gives every standard stream the process was started without (on POSIX a
// closed descriptor 0, 1 or 2) a device in its place: input that ends at once,
// errors that go nowhere, and output that every write fails (ENOSPC, as a
// full disk), so that an answer nobody could receive is never taken as
// delivered. Otherwise the next file the program opens (a log, a journal, a
// lock) takes that number, and what is meant for the stream lands in the
// file. Call it first in main, before anything opens a file or starts a
// thread. False when a stream could not be given it: the program must then
// end at once. Where a file never takes a standard stream's place (Windows
// handles, whose writes to a missing output fail by themselves), it does
// nothing and succeeds.
bool occupy_closed_standard_streams();

}  // namespace kestrane::platform

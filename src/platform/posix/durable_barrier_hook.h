#pragma once

// Test builds only: the durable barriers of a process seen from outside it.
// Every successful flush of a file or a volume is a barrier: what it holds is on
// disk from then on. Two environment variables, read at the first barrier,
// let a test that runs a program as a child process see and stop it there:
//
//   KESTRANE_TEST_BARRIER_TRACE=<host file>   appends "<n> <host path>\n" for
//                                             the nth barrier and its file
//   KESTRANE_TEST_KILL_AT_BARRIER=<n>         ends the process with SIGKILL
//                                             right after the nth barrier
//
// so a test learns where each barrier of a scenario falls in one run, then
// kills the program at each in turn. Release builds have neither.
namespace kestrane::platform::posix {

#ifdef KESTRANE_TEST_HOOKS
// A flush of the file or volume behind `descriptor` succeeded.
void note_durable_barrier(int descriptor);
#else
inline void note_durable_barrier(int) {}
#endif

}  // namespace kestrane::platform::posix

#pragma once

#include <string_view>

// Test builds only: the durable barriers of a process seen from outside it.
// Every step that changes what a crash would leave is a barrier: a folder
// created, a folder renamed, each right after it happened, and a successful
// flush of a file, of a folder's names or of a whole volume. Two environment
// variables, read at the first barrier, let a test that runs a program as a
// child process see and stop it there:
//
//   KESTRANE_TEST_BARRIER_TRACE=<host file>   appends "<n> <kind> <host path>\n"
//                                             for the nth barrier: its kind
//                                             and the file or folder it made
//                                             durable, created or renamed to
//   KESTRANE_TEST_KILL_AT_BARRIER=<n>         ends the process with SIGKILL
//                                             right after the nth barrier
//
// so a test learns where each barrier of a scenario falls in one run, then
// kills the program at each in turn. Release builds have neither.
namespace kestrane::platform::posix {

// What a barrier did, as the trace names it.
enum class DurableBarrier { file_flushed, folder_created, folder_flushed, folder_renamed, volume_flushed };

#ifdef KESTRANE_TEST_HOOKS
// `barrier` happened to `name` in the folder behind `descriptor`, or to the
// file, folder or volume behind `descriptor` itself when `name` is empty.
void note_durable_barrier(DurableBarrier barrier, int descriptor, std::string_view name = {});
#else
inline void note_durable_barrier(DurableBarrier, int, std::string_view = {}) {}
#endif

}  // namespace kestrane::platform::posix

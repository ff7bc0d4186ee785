#pragma once

// Test builds only: a program that a test runs as a child process can be held
// just before it starts a program of its own, when whatever that program is
// started from has been read and checked, so that the test can act in that
// moment as another process could:
//
//   KESTRANE_TEST_PAUSE_BEFORE_CHILD=<host path of a FIFO>
//
// The first start opens the FIFO for reading, which waits until the test
// opens it for writing (the test then knows the moment has come), and goes on
// once the test has closed it again. Release builds have no such pause.
namespace kestrane::platform::posix {

#ifdef KESTRANE_TEST_HOOKS
void pause_before_child_start();
#else
inline void pause_before_child_start() {}
#endif

}  // namespace kestrane::platform::posix

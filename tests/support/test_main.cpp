#include <gtest/gtest.h>

#include "support/run_all_tests.h"

#ifdef KESTRANE_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace {

// Ends the test program with the code of an exception nothing handled, in
// whichever thread it was raised. Under wine such an exception outside the
// main thread starts a debugger, which may fail to attach, and the program
// then goes on and ends with 0: CTest would count the crashed test as passed.
LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  std::fprintf(stderr, "an exception nothing handled, 0x%08lX, in thread %lu: the test program ends\n", code,
               ::GetCurrentThreadId());
  std::fflush(stderr);
  ::TerminateProcess(::GetCurrentProcess(), code);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace
#endif

// The main of every test program. A child process that a test started runs
// the same program, and does only what it was started for.
int main(int argc, char** argv) {
#ifdef KESTRANE_TEST_HOOKS
  if (const auto exit_code = kestrane::platform::test_hooks::run_child_body_if_asked(argc, argv)) return *exit_code;
#endif
#ifdef _WIN32
  ::SetUnhandledExceptionFilter(end_with_exception_code);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return kestrane::test_support::run_all_tests();
}

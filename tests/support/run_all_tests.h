#pragma once

// How a test program's run ends, for CTest, which runs one test a program.
// CTest takes a test as skipped by its exit code alone (cmake/kestrane.cmake),
// never by GoogleTest's skip line: that line is printed before the program
// ends, and a test that skipped and then crashed, or leaked or failed a check
// at exit, must fail.

#include <gtest/gtest.h>

#include "support/skip_exit_code.h"

namespace kestrane::test_support {

// RUN_ALL_TESTS, but a run whose every test skipped itself, and which
// GoogleTest ended cleanly, ends with kSkipExitCode. Anything that fails after
// this returns, at the program's exit, sets another code.
inline int run_all_tests() {
  const int code = RUN_ALL_TESTS();
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  const bool all_skipped = run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count();
  return code == 0 && all_skipped ? kSkipExitCode : code;
}

}  // namespace kestrane::test_support

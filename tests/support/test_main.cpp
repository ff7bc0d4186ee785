#include <gtest/gtest.h>

#ifdef KESTRANE_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

// The main of every test program. A child process that a test started runs
// the same program, and does only what it was started for.
int main(int argc, char** argv) {
#ifdef KESTRANE_TEST_HOOKS
  if (const auto exit_code = kestrane::platform::test_hooks::run_child_body_if_asked(argc, argv)) return *exit_code;
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The main of every test binary whose tests connect to PLC addresses: it
// enters the process's private network before the first test, so no test can
// ever send to a private address in the machine's own network. Where the
// namespace cannot be made (no privilege), no test runs: the binary exits with
// the skip code and the reason, or fails under CI. A child process started by
// a test runs its child body instead.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "support/fake_plc/private_network.h"
#include "support/run_all_tests.h"

#ifdef KESTRANE_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

int main(int argc, char** argv) {
  namespace support = kestrane::test_support;
#ifdef KESTRANE_TEST_HOOKS
  // A child that a test started is in its parent's private network already.
  if (const auto exit_code = kestrane::platform::test_hooks::run_child_body_if_asked(argc, argv)) return *exit_code;
#endif
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests, as CTest does while it builds, touches no network.
  if (!GTEST_FLAG_GET(list_tests)) {
    if (const auto reason = support::enter_private_network()) {
      const bool fail = support::missing_network_verdict(std::getenv("CI")) == support::MissingNetwork::fail;
      std::cout << (fail ? "FAILED" : "SKIPPED")
                << ": these tests connect to a PLC address and need a private network namespace, which could not "
                   "be made: "
                << *reason << (fail ? " (under CI=true that is a failure)" : "") << std::endl;
      return fail ? EXIT_FAILURE : support::kSkipExitCode;
    }
  }
  return support::run_all_tests();
}

/*
 * Checks the private network from inside and from outside. The first test, run inside the
 * namespace, binds the PLC address and counts the devices that are up; the second reruns this
 * binary with every capability dropped and reads its exit code and output for the skip or the
 * failure.
 */
#include "support/fake_plc/private_network.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "support/fake_plc/posix_socket.h"
#include "support/tools/spawned_program.h"

namespace kestrane::test_support {
namespace {

TEST(PrivateNetwork, TestsRunWhereNothingCanLeaveTheMachine) {
  ASSERT_TRUE(in_private_network());
  // The PLC address is a local one: it can be bound.
  UniqueFd probe = new_tcp_socket();
  auto endpoint = ipv4_endpoint(kPlcAddress, 0);
  ASSERT_TRUE(endpoint);
  // Binding succeeds only for an address on a local device, so this shows the PLC address is on
  // the loopback.
  EXPECT_EQ(::bind(probe.get(), reinterpret_cast<const sockaddr*>(&*endpoint), sizeof *endpoint), 0);
  // No device but the loopback is up.
  const UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  struct if_nameindex* devices = ::if_nameindex();
  ASSERT_NE(devices, nullptr);
  int up = 0;
  // if_nameindex ends its array with an entry whose index is 0.
  for (const struct if_nameindex* d = devices; d->if_index != 0; ++d) {
    ifreq request{};
    std::string_view(d->if_name).copy(request.ifr_name, sizeof request.ifr_name - 1);
    ASSERT_EQ(::ioctl(control.get(), SIOCGIFFLAGS, &request), 0);
    if ((request.ifr_flags & IFF_UP) == 0) continue;
    ++up;
    EXPECT_EQ(std::string_view(d->if_name), "lo");
  }
  ::if_freenameindex(devices);
  // Exactly one device up, with every up device named lo, means lo is the only one.
  EXPECT_EQ(up, 1);
}

// This binary again, with no capabilities: it cannot make its namespace, so no
// test runs; it reports the skip with the reason, or fails under CI.
TEST(PrivateNetwork, WithoutPrivilegeTestsSkipAndUnderCiFail) {
  EXPECT_EQ(missing_network_verdict(nullptr), MissingNetwork::skip);
  EXPECT_EQ(missing_network_verdict("false"), MissingNetwork::skip);
  EXPECT_EQ(missing_network_verdict("true"), MissingNetwork::fail);

  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || !std::filesystem::exists(kSetpriv)) {
    GTEST_SKIP() << "dropping privileges needs root and " << kSetpriv;
  }
  // Emptying the bounding and inheritable sets leaves the rerun binary without the capability
  // unshare needs, even when it runs as root.
  const std::vector<std::string> argv = {kSetpriv,
                                         "--bounding-set=-all",
                                         "--inh-caps=-all",
                                         "--",
                                         std::filesystem::read_symlink("/proc/self/exe").string(),
                                         "--gtest_filter=PrivateNetwork.TestsRunWhereNothingCanLeaveTheMachine"};

  const auto skipped = run_program(argv, environment_with({}, {"CI"}));
  EXPECT_EQ(skipped.exit_code, kSkipExitCode) << skipped.output;
  EXPECT_NE(skipped.output.find("SKIPPED: "), std::string::npos) << skipped.output;
  // The reason names the step that failed, and no test line was printed, so no test started.
  EXPECT_NE(skipped.output.find("unshare(CLONE_NEWNET)"), std::string::npos) << skipped.output;
  EXPECT_EQ(skipped.output.find("[ RUN"), std::string::npos) << skipped.output;

  const auto failed = run_program(argv, environment_with({"CI=true"}, {"CI"}));
  EXPECT_EQ(failed.exit_code, EXIT_FAILURE) << failed.output;
  EXPECT_NE(failed.output.find("FAILED: "), std::string::npos) << failed.output;
}

}  // namespace
}  // namespace kestrane::test_support

/*
 * Puts the process into a fresh network namespace whose loopback is up and also carries the PLC
 * address, and lets later code, in this process or its children, check that it runs there.
 * enter_private_network makes the namespace once per process and records its name in an
 * environment variable; in_private_network compares that name with the namespace it actually
 * finds.
 */
#include "support/fake_plc/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/fake_plc/posix_socket.h"

namespace kestrane::test_support {
namespace {

// Names the namespace that enter_private_network made, for this process and
// the processes it starts, which cannot tell it from the machine's otherwise.
constexpr const char* kNamespaceVariable = "KESTRANE_PRIVATE_NETWORK";

// Makes later calls of enter_private_network return none without unsharing again.
std::atomic<bool> entered{false};

// The text that names this process's network namespace, "net:[inode]".
std::optional<std::string> network_namespace() {
  std::error_code error;
  const auto name = std::filesystem::read_symlink("/proc/self/ns/net", error);
  if (error) return std::nullopt;
  return name.string();
}

// Reads errno at once, so it must be called right after the call that failed.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

ifreq request_for(std::string_view device) {
  ifreq request{};
  // Copies at most one byte less than the field, so the zeroed last byte ends the name.
  device.copy(request.ifr_name, sizeof request.ifr_name - 1);
  return request;
}

void set_address(sockaddr& field, std::string_view address) {
  const auto endpoint = ipv4_endpoint(address, 0);
  if (!endpoint) std::abort();
  static_assert(sizeof field >= sizeof *endpoint);
  std::memcpy(&field, &*endpoint, sizeof *endpoint);
}

}  // namespace

std::optional<std::string> enter_private_network() {
  if (entered) return std::nullopt;
  if (::unshare(CLONE_NEWNET) != 0) return failure("unshare(CLONE_NEWNET)");
  const UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!control.valid()) return failure("socket");

  ifreq loopback = request_for("lo");
  if (::ioctl(control.get(), SIOCGIFFLAGS, &loopback) != 0) return failure("reading the flags of lo");
  // The flags are read first so that setting IFF_UP keeps the others.
  loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
  if (::ioctl(control.get(), SIOCSIFFLAGS, &loopback) != 0) return failure("bringing lo up");

  // Under a label of its own the address is added beside 127.0.0.1, not in its place.
  ifreq plc = request_for("lo:plc");
  set_address(plc.ifr_addr, kPlcAddress);
  if (::ioctl(control.get(), SIOCSIFADDR, &plc) != 0) return failure("adding the PLC address to lo");
  set_address(plc.ifr_netmask, "255.255.255.255");
  if (::ioctl(control.get(), SIOCSIFNETMASK, &plc) != 0) return failure("setting the PLC address's mask");

  const auto made = network_namespace();
  if (!made) return failure("reading /proc/self/ns/net");
  if (::setenv(kNamespaceVariable, made->c_str(), 1) != 0) return failure("setenv");
  entered = true;
  return std::nullopt;
}

bool in_private_network() {
  const char* made = std::getenv(kNamespaceVariable);
  const auto own = network_namespace();
  // A process that inherited the variable but runs in another namespace reads a different name and
  // gets false.
  return made != nullptr && own && *own == made;
}

MissingNetwork missing_network_verdict(const char* ci_variable) {
  // Only the exact text "true" fails; "1" or "TRUE" skip.
  return ci_variable != nullptr && std::string_view(ci_variable) == "true" ? MissingNetwork::fail
                                                                           : MissingNetwork::skip;
}

}  // namespace kestrane::test_support

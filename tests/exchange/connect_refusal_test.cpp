/*
 * Tests the refusals connect_plc makes before creating any socket. An endpoint is refused when its
 * address is outside 10/8, 172.16/12 and 192.168/16 or its port is zero, so loopback, link-local
 * and the 100.64 block are refused too. A call time of 900 microseconds, zero or below is refused
 * next, and the endpoint rule wins when both apply. The fault counters are reset first, so a
 * socket_create count of zero covers every case.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "exchange/plc_socket.h"
#include "platform/fault_injection.h"
#include "util/text_forms.h"

// Connects that are refused before anything is attempted: no socket is ever
// created, so these run in the machine's own network.
namespace kestrane::exchange {
namespace {

using namespace std::chrono_literals;

// Every text passed here is a well-formed dotted quad, so the parse result is dereferenced without
// a check.
std::array<std::uint8_t, 4> address_of(const std::string& text) { return *util::parse_ipv4_dotted(text); }

// The code of a refused outcome; "attempted" for any other outcome.
std::string refusal_of(const ConnectOutcome& outcome) {
  if (const auto* refused = std::get_if<ConnectRefused>(&outcome)) return std::string(refused->code.text());
  return "attempted";
}

TEST(ConnectRefusal, OnlyPrivateAddressesAreAllowed) {
  for (const auto* text :
       {"10.1.2.3", "10.0.0.0", "10.255.255.255", "172.16.0.1", "172.31.255.255", "192.168.0.10", "192.168.255.255"}) {
    EXPECT_TRUE(is_private_ipv4(address_of(text))) << text;
  }
  for (const auto* text : {"127.0.0.1", "172.15.255.255", "172.32.0.1", "192.169.0.1", "192.167.0.1", "8.8.8.8",
                           "11.0.0.1", "0.0.0.0", "255.255.255.255", "169.254.0.1", "100.64.0.1"}) {
    EXPECT_FALSE(is_private_ipv4(address_of(text))) << text;
  }
}

TEST(ConnectRefusal, TheEndpointRuleComesFirstThenTheBudget) {
  platform::faults::reset();
  struct Case {
    std::string address;
    std::uint16_t port;
    std::chrono::nanoseconds timeout;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", 502, 1s, "ENDPOINT_NOT_PERMITTED"},
      {"8.8.8.8", 502, 1s, "ENDPOINT_NOT_PERMITTED"},
      {"172.32.0.1", 502, 1s, "ENDPOINT_NOT_PERMITTED"},
      {"10.0.0.5", 0, 1s, "ENDPOINT_NOT_PERMITTED"},
      {"127.0.0.1", 502, 900us, "ENDPOINT_NOT_PERMITTED"},  // the endpoint rule first
      {"10.0.0.5", 502, 900us, "BUDGET_INSUFFICIENT_NO_EFFECT"},
      {"192.168.0.10", 502, 0ns, "BUDGET_INSUFFICIENT_NO_EFFECT"},
      {"192.168.0.10", 502, -5ms, "BUDGET_INSUFFICIENT_NO_EFFECT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(connect_plc(address_of(c.address), c.port, c.timeout)), c.refusal) << c.address;
  }
  // Every case ends refused, so no socket was ever created.
  EXPECT_EQ(platform::faults::calls(platform::FaultKind::socket_create), 0u);
}

}  // namespace
}  // namespace kestrane::exchange

#pragma once

// What the exchange tests that talk to the fake PLC share: the fake, a
// connection to it, and a frozen session clock, so that every call's timeout
// and times are exact.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "exchange/call_timeout.h"
#include "exchange/observation.h"
#include "exchange/plc_socket.h"
#include "platform/socket.h"
#include "support/fake_plc/fake_plc.h"

namespace kestrane::exchange {

// The session's start on the frozen clock; call records made while it stands
// still read 0 microseconds before and after.
inline constexpr std::chrono::nanoseconds kSessionStart = std::chrono::hours(1);
inline constexpr std::chrono::milliseconds kCloseReserve{25};

// A call that was made: what it asked for and what it got.
CallRecord made(std::uint64_t requested, std::int64_t returned, std::optional<std::int32_t> error = std::nullopt);
// A call that was not made.
CallRecord not_made(std::uint64_t requested, std::optional<std::int32_t> error = std::nullopt);

// Close facts of a socket whose close went as planned.
CloseFacts released(std::uint64_t resource, std::optional<std::uint64_t> unread, bool shutdown = true);

class PlcTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  test_support::FakePlc& start(test_support::FakePlcScript script = {});
  // A window whose calls each get `call_time` while the clock stands still.
  static CallWindow window(std::chrono::nanoseconds call_time);
  // connect_plc to the fake within `timeout`.
  ConnectOutcome connect(std::chrono::nanoseconds timeout = test_support::kPeerPatience) const;
  // A connection that connect_plc made; fails the test otherwise.
  platform::Socket connected();
  // Waits until the fake has recorded how the `index`-th connection ended.
  std::optional<test_support::ConnectionEnd> end_seen_by_fake(std::size_t index = 0) const;

  std::unique_ptr<test_support::FakePlc> plc_;
};

}  // namespace kestrane::exchange

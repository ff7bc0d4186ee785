/*
 * Shared fixture for the exchange tests that run against the fake PLC. SetUp clears injected
 * faults and freezes the clock at kSessionStart; TearDown stops any started fake, then releases
 * the clock and clears the faults again. The helpers start the fake, connect to it, and build the
 * expected call and close records that tests compare against. A test calls start before connect,
 * connected or end_seen_by_fake, because each of those dereferences plc_.
 */
#include "plc_fixture.h"

#include <utility>
#include <variant>

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "util/text_forms.h"

namespace kestrane::exchange {

// The two trailing zeros match the 0 microseconds before and after that a call records while the
// session clock is frozen.
CallRecord made(std::uint64_t requested, std::int64_t returned, std::optional<std::int32_t> error) {
  return CallRecord{true, requested, returned, error, 0, 0};
}

CallRecord not_made(std::uint64_t requested, std::optional<std::int32_t> error) {
  // -1 is the returned count for a call that never ran.
  return CallRecord{false, requested, -1, error, 0, 0};
}

CloseFacts released(std::uint64_t resource, std::optional<std::uint64_t> unread, bool shutdown) {
  // Compared with the failing-close case in the socket tests, this close returned 0 with no error
  // number and counts as released.
  return CloseFacts{shutdown, 0, std::nullopt, true, unread, resource};
}

void PlcTest::SetUp() {
  platform::faults::reset();
  platform::test_hooks::drive_clock(kSessionStart);
}

void PlcTest::TearDown() {
  // plc_ is empty when a test never called start.
  if (plc_) plc_->stop();
  platform::test_hooks::release_clock();
  platform::faults::reset();
}

test_support::FakePlc& PlcTest::start(test_support::FakePlcScript script) {
  auto started = test_support::FakePlc::start(std::move(script));
  if (!started) ADD_FAILURE() << started.error();
  // Assigning here replaces any fake started earlier in the same test, as the connect tests do
  // once per script.
  plc_ = std::move(*started);
  return *plc_;
}

CallWindow PlcTest::window(std::chrono::nanoseconds call_time) {
  // The deadline keeps kCloseReserve beyond the call time. With 1 s, the window runs from 1 h to 1
  // h + 1 s + 25 ms, and the last 25 ms are reserved.
  return CallWindow{kSessionStart, kSessionStart + call_time + kCloseReserve, kCloseReserve};
}

ConnectOutcome PlcTest::connect(std::chrono::nanoseconds timeout) const {
  return connect_plc(*util::parse_ipv4_dotted(plc_->address()), plc_->port(), timeout);
}

platform::Socket PlcTest::connected() {
  auto outcome = connect();
  auto* up = std::get_if<Connected>(&outcome);
  if (up == nullptr) {
    ADD_FAILURE() << "connect_plc did not connect";
    return {};
  }
  return std::move(up->socket);
}

std::optional<test_support::ConnectionEnd> PlcTest::end_seen_by_fake(std::size_t index) const {
  // Blocks until the fake has recorded how connection index ended, then takes a fresh snapshot;
  // the size check guards the indexing either way.
  plc_->wait_until([&](const test_support::FakePlcRecord& r) {
    return r.connections.size() > index && r.connections[index].end.has_value();
  });
  const auto record = plc_->record();
  if (record.connections.size() <= index) return std::nullopt;
  return record.connections[index].end;
}

}  // namespace kestrane::exchange

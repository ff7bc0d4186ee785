#pragma once

// The phases of a session's deadline window on the driven clock, for a read
// session opened at kSessionClockStart with the fixture budget of 5,000 ms:
// where the present lies, what the session says of it, and whether the
// watchdog fires.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/machines/owner_fixture.h"
#include "util/json_value.h"

namespace kestrane::owner::testing {

using namespace std::chrono_literals;

inline constexpr std::chrono::nanoseconds kDeadline = test_support::kSessionClockStart + 5000ms;

struct Phase {
  std::string name;
  std::chrono::nanoseconds now;
  std::optional<std::chrono::nanoseconds> before_reserve;
  std::optional<std::uint64_t> budget_remaining_us;
  bool admission = false;
  bool fires = false;
};

inline void PrintTo(const Phase& phase, std::ostream* out) { *out << phase.name; }

inline std::vector<Phase> phases() {
  return {
      {"BeforeStart", test_support::kSessionClockStart - 1ns, std::nullopt, std::nullopt, false, true},
      {"AtStart", test_support::kSessionClockStart, 4975ms, 5'000'000, true, false},
      {"ThirtyMsLeft", kDeadline - 30ms, 5ms, 30'000, true, false},
      {"ReserveAndOneNanosecondLeft", kDeadline - 25ms - 1ns, 1ns, 25'000, true, false},
      {"AtTheReserve", kDeadline - 25ms, std::nullopt, 25'000, false, true},
      {"TwentyMsLeft", kDeadline - 20ms, std::nullopt, 20'000, false, true},
      {"AtTheDeadline", kDeadline, std::nullopt, std::nullopt, false, true},
      {"PastTheDeadline", kDeadline + 1s, std::nullopt, std::nullopt, false, true},
  };
}

inline util::JsonValue budget_value(const std::optional<std::uint64_t>& us) {
  return us ? util::JsonValue(*us) : util::JsonValue(nullptr);
}

inline std::string name_of_phase(const ::testing::TestParamInfo<Phase>& entry) { return entry.param.name; }

}  // namespace kestrane::owner::testing

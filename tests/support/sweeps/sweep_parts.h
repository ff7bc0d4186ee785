#pragma once

// A long sweep or table run as several tests, and so as several CTest entries
// that run side by side, each far inside its timeout on a slow machine:
//
//   class RollOverCrashes : public test_support::SweepPartTest<> {};
//   TEST_P(RollOverCrashes, LoseNothingAcknowledged) { sweep_roll_over(share()); }
//   INSTANTIATE_TEST_SUITE_P(Parts, RollOverCrashes, test_support::sweep_parts(3), test_support::part_name);
//
// A table takes its part of the rows by their index: `if (!share().takes(i)) continue;`.

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "support/sweeps/fault_sweep.h"

namespace kestrane::test_support {

template <typename Fixture = ::testing::Test>
class SweepPartTest : public Fixture, public ::testing::WithParamInterface<SweepShare> {
 protected:
  SweepShare share() const { return this->GetParam(); }
};

// The `parts` shares of one sweep, as the tests' parameters.
inline auto sweep_parts(std::size_t parts) {
  std::vector<SweepShare> shares;
  for (std::size_t part = 0; part < parts; ++part) shares.push_back({part, parts});
  return ::testing::ValuesIn(shares);
}

// "Part2Of3": the test's name ends in its part.
inline std::string part_name(const ::testing::TestParamInfo<SweepShare>& info) {
  return "Part" + std::to_string(info.param.part + 1) + "Of" + std::to_string(info.param.parts);
}

inline void PrintTo(const SweepShare& share, std::ostream* out) {
  *out << "part " << share.part + 1 << " of " << share.parts;
}

}  // namespace kestrane::test_support

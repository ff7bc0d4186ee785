#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "util/json_record.h"

namespace kestrane::test_support {

inline constexpr std::size_t kFakePlcXyBits = 16;
inline constexpr std::size_t kFakePlcMBits = 64;
inline constexpr std::size_t kFakePlcDWords = 3;

// The devices of the fake PLC: X0-X15 (inputs: readable, never written by a
// client), Y0-Y15, M0-M63 (bit n of each number is point n) and D0-D2.
struct FakePlcMemory {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint64_t m = 0;
  std::vector<std::uint16_t> d = std::vector<std::uint16_t>(kFakePlcDWords);

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("x", &FakePlcMemory::x), util::json_field("y", &FakePlcMemory::y),
                      util::json_field("m", &FakePlcMemory::m), util::json_field("d", &FakePlcMemory::d)};
  }
  friend bool operator==(const FakePlcMemory&, const FakePlcMemory&) = default;
};

}  // namespace kestrane::test_support

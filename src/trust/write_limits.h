#pragma once

// The built-in frame profile's writable targets. A site's write allowlist may
// narrow them and never widen them; a write confirmation must stay inside them.

#include <array>
#include <cstdint>
#include <string_view>

#include "trust/site_policy.h"

namespace kestrane::trust {

struct WriteHardLimit {
  std::string_view letter;
  WriteDevice device;
  // The profile's template label of the frame that writes this device.
  std::string_view template_label;
  std::uint32_t index_max;
  bool is_word;

  constexpr std::uint16_t value_max() const { return is_word ? std::uint16_t{65535} : std::uint16_t{1}; }
};

inline constexpr std::array<WriteHardLimit, 3> kWriteHardLimits{{
    {"D", WriteDevice::D, "write_word_D", 1, true},
    {"M", WriteDevice::M, "write_bit", 63, false},
    {"Y", WriteDevice::Y, "write_bit", 1, false},
}};

// The limit of the device named by `letter` ("D", "M" or "Y"), or none.
constexpr const WriteHardLimit* write_hard_limit(std::string_view letter) {
  for (const WriteHardLimit& limit : kWriteHardLimits) {
    if (limit.letter == letter) return &limit;
  }
  return nullptr;
}

}  // namespace kestrane::trust

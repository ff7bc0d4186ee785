#pragma once

#include <cstdint>

namespace kestrane::platform::detail {

// An object's identity, as volume serial and file index: the same for every
// handle and every name of the object, and kept when it is renamed.
struct ObjectKey {
  std::uint64_t volume_serial = 0;
  std::uint64_t file_index = 0;
  friend auto operator<=>(const ObjectKey&, const ObjectKey&) = default;  // NOLINT(modernize-use-nullptr)
};

}  // namespace kestrane::platform::detail

/*
 * Names an owned byte buffer and a read-only byte view, and views text as its bytes.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestrane::util {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kestrane::util

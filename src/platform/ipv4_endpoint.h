#pragma once

#include <array>
#include <cstdint>

namespace kestrane::platform {

// An IPv4 address, its octets in text order, and a TCP port.
struct Ipv4Endpoint {
  std::array<std::uint8_t, 4> address{};
  std::uint16_t port = 0;

  friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

}  // namespace kestrane::platform

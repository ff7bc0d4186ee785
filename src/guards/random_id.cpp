/*
 * Fills a zeroed 16-byte buffer from the platform's random source and returns it as lower-case
 * hex, or RANDOM_FAILED.
 */
#include "guards/random_id.h"

#include <array>
#include <cstdint>

#include "guards/codes.h"
#include "platform/random.h"
#include "util/hex.h"

namespace kestrane::guards {

util::Result<std::string> random_hex_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (!platform::random_bytes(bytes)) return codes::RANDOM_FAILED;
  return util::encode_hex_lower(bytes);
}

}  // namespace kestrane::guards

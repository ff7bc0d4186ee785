#pragma once

// Builds SIDs and access lists in their stored binary form, so tests can feed
// the ACL parser and the security seam the exact bytes the system reads.

#include <cstdint>
#include <string_view>
#include <vector>

#include "util/bytes.h"

namespace kestrane::test_support {

// "S-1-<authority>-<sub>..." with a decimal authority; aborts on other text.
util::Bytes sid_bytes(std::string_view sid_text);

// One entry: type, flags, 16-bit size, then (for any type) the mask and SID.
util::Bytes ace_bytes(std::uint8_t type, std::uint8_t flags, std::uint32_t mask, std::string_view sid_text);

// An ACL header (revision 2, size, count) followed by the entries.
util::Bytes acl_bytes(const std::vector<util::Bytes>& entries);

}  // namespace kestrane::test_support

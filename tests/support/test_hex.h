#pragma once

#include <string>
#include <string_view>

#include "util/bytes.h"

namespace kestrane::test_support {

// Test data written as hex; aborts on text that is not hex, as a broken fixture should.
util::Bytes bytes_from_hex(std::string_view hex);
std::string hex_of(util::ByteView bytes);

}  // namespace kestrane::test_support

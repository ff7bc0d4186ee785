#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrane::test_support {

// The whole content of tests/fixtures/<name>, or none when it cannot be read.
std::optional<std::string> read_fixture(std::string_view name);

}  // namespace kestrane::test_support

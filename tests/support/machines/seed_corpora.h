#pragma once

#include <string>
#include <vector>

namespace kestrane::test_support {

// Every seed input of every fuzz target (fuzz/<module>/seeds/<target>/*),
// in a fixed order.
std::vector<std::string> read_all_fuzz_seeds();

}  // namespace kestrane::test_support

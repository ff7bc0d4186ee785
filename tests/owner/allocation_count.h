#pragma once

#include <cstdint>

namespace kestrane::owner::testing {

// Heap allocations this thread has made so far in this test program, counted
// by the program's own operator new.
std::uint64_t allocations_on_this_thread();

}  // namespace kestrane::owner::testing

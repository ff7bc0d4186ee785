#pragma once

namespace kestrane::test_support {

// The exit code CTest reads as a skipped test (SKIP_RETURN_CODE, set for
// every test program in cmake/kestrane.cmake).
inline constexpr int kSkipExitCode = 77;

}  // namespace kestrane::test_support

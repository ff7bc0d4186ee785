#pragma once

namespace kestrane::platform::posix {

// A test tool that cannot do its job leaves the test meaningless: reports the
// system's error for `what` and stops loudly. Test-hook builds only.
[[noreturn]] void fail_test_tool(const char* what);

}  // namespace kestrane::platform::posix

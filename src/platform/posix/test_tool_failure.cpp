/*
 * Test-hook builds only: prints the current system error after `what`, then aborts the process.
 */
#include "platform/posix/test_tool_failure.h"

#ifdef KESTRANE_TEST_HOOKS

#include <cstdio>
#include <cstdlib>

namespace kestrane::platform::posix {

void fail_test_tool(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace kestrane::platform::posix

#endif

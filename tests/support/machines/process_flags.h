#pragma once

// Flags between the processes of a test on its private drives: a name that
// one process makes and another waits for. The waits have no time limit, since
// how long a process takes depends on the machine: one that never comes is
// left to the test's timeout, and a child whose parent has gone ends with it.

#include <string_view>

#include "platform/test_hooks.h"

namespace kestrane::test_support {

// Waits until something stands at `path`.
void wait_for_flag(std::string_view path);
// Waits until something stands at `path`, which `maker` is to make: true
// then, false once `maker` has ended without making it.
bool wait_for_flag(std::string_view path, platform::test_hooks::ChildProcess& maker);

}  // namespace kestrane::test_support

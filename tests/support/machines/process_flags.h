#pragma once

// Flags between the processes of a test on its private drives: a name that
// one process makes and another waits for. The waits have no time limit, since
// how long a process takes depends on the machine; a wait ends when its flag
// stands or when the process that was to make it has ended, and one that goes
// on long says what it awaits (long_wait_notice.h).
//
// Only a parent can watch a process, its child: so a child awaits flags of its
// parent alone, never of a sibling. Where children must meet, each raises a
// flag of its own and awaits one of the parent's, which the parent raises once
// it has seen all of theirs.

#include <gtest/gtest.h>

#include <string_view>

#include "platform/test_hooks.h"

namespace kestrane::test_support {

// In a child: waits until something stands at `path`, which the parent is to
// make. The parent needs no watch: a child ends with its parent.
void wait_for_flag_from_parent(std::string_view path);
// Waits until something stands at `path`, which the child `maker` is to make;
// a failure naming the flag once `maker` has ended without making it.
::testing::AssertionResult wait_for_flag(std::string_view path, platform::test_hooks::ChildProcess& maker);

}  // namespace kestrane::test_support

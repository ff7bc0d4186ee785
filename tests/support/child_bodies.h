#pragma once

#include <string>
#include <vector>

#include "platform/test_hooks.h"

// Defines a function of a test that a child process can run, and registers it
// under its own name:
//
//   KESTRANE_CHILD_BODY(hold_the_lock) {
//     const auto lock = open_lock_file(arguments.at(0));
//     return lock && lock->acquired() ? 0 : 1;
//   }
//   ...
//   EXPECT_EQ(platform::test_hooks::run_in_child_process(hold_the_lock, {path}), 0);
//
// The body gets the arguments the parent gave as `arguments`; its value is the
// child's exit code. Names must be unique within one test program.
#define KESTRANE_CHILD_BODY(name)                                                                                      \
  int name(const std::vector<std::string>& arguments);                                                                 \
  [[maybe_unused]] const bool name##_registered = ::kestrane::platform::test_hooks::register_child_body(#name, &name); \
  int name([[maybe_unused]] const std::vector<std::string>& arguments)

#pragma once

// Another owner process on this machine, as the native state sees one: a
// child process of the test (this same program, started by spawn/exec) on
// the test's private drives, holding an operation's journal or an endpoint's
// lock file as a running session does.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/test_hooks.h"

namespace kestrane::test_support {

// A child that has reopened the journal in `dir`, or taken the endpoint's
// lock file, and holds it until the child is dropped; none when it could not
// (it ends at once).
std::optional<platform::test_hooks::ChildProcess> hold_journal(std::string_view dir);
std::optional<platform::test_hooks::ChildProcess> hold_endpoint(std::string_view ipv4, std::uint16_t port);

}  // namespace kestrane::test_support

#pragma once

// PLC addresses are private, and the product refuses loopback by design, so a
// test that connects to a PLC runs where a private address is harmless: in a
// network namespace of its own, whose only working device is a loopback that
// carries kPlcAddress. Nothing sent there can reach a real network.
//
// A test binary registered with kestrane_netns_test (cmake/kestrane.cmake)
// enters it before its first test; see private_network_main.cpp.

#include <optional>
#include <string>
#include <string_view>

#include "support/skip_exit_code.h"

namespace kestrane::test_support {

// The address the private network puts on its loopback device, as a /32.
inline constexpr std::string_view kPlcAddress = "10.0.0.5";

// Moves the calling thread, and every thread and child process it starts
// afterwards, into a new network namespace with `lo` up and kPlcAddress on it.
// Call it before any other thread starts. None on success (and on every later
// call), else the reason it could not.
std::optional<std::string> enter_private_network();

// Whether this process runs in the namespace that enter_private_network made,
// in this process or in the one that started it.
bool in_private_network();

// A test binary that cannot make its private network exits with
// kSkipExitCode, which CTest reports as skipped, unless it runs under CI
// (CI=true), where it fails instead.
enum class MissingNetwork { skip, fail };
MissingNetwork missing_network_verdict(const char* ci_variable);

}  // namespace kestrane::test_support

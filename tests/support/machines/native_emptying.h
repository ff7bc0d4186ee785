#pragma once

// Test-only: the operator's rule for a native state that a machine's first
// session open left half made (docs/crashes.md), as a test checks and
// follows it. `native` may be emptied only while it holds no journal folder
// in `ops` and no `head-anchors.log` holding a byte in `ledger`: no session
// ever made its journal, and no confirmation's ledger entry was ever
// anchored. Emptied, it keeps `trust_updates` (a pending trust update, which
// the next first run takes again) and `trust_events` (refused updates on
// record), and the folder itself with its security.

#include <string>
#include <vector>

#include "localstate/data_roots.h"

namespace kestrane::test_support {

// What in `native` forbids emptying it, each as a path below `native`: every
// journal folder in `ops` and every `head-anchors.log` of `ledger` that holds
// a byte. None when the rule allows emptying it.
std::vector<std::string> what_forbids_emptying_native(const localstate::DataRoots& roots);

// Takes away everything in `native` but `trust_updates` and `trust_events`.
void empty_native_as_the_guide_says(const localstate::DataRoots& roots);

}  // namespace kestrane::test_support

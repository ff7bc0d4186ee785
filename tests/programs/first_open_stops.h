#pragma once

// TEST ONLY: a fresh machine's very first session open stopped part way,
// killed at one of its barriers or stopped by a failed call, and what the
// next processes and the operator then make of the machine. Nothing repairs a
// native state that the open left half made, or a log that a failed write
// poisoned: every later open and disposition is refused, with a code that
// tells nothing of why. The operator's rule (docs/crashes.md,
// support/machines/native_emptying.h) tells by what `native` holds whether it
// may be emptied, after which the machine's own operation opens as on a
// first run.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "programs/owner_machine.h"

namespace kestrane::test_support {

// A whole first open of the machine's write operation, run once with the
// barrier trace: its barriers in order, and the calls of each kind (by
// fault_kind_name) that its owner process made from start to exit.
struct WholeFirstOpen {
  std::vector<TraceLine> barriers;
  std::map<std::string, std::uint64_t, std::less<>> calls;
};
WholeFirstOpen whole_first_open();

// How far an open got by the barriers it passed: whether its confirmation's
// ledger entry was acknowledged (its anchor flushed), and whether it made a
// journal folder in `ops`.
struct Reached {
  bool consumed = false;
  bool journal_made = false;
};
Reached reached_by(const std::vector<TraceLine>& passed);

// What the next processes answer on a machine whose first open stopped after
// passing `passed`: a fence disposition of the machine's operation, then an
// open of another operation (empty when it opens). Checked against the rule:
// it never allows emptying `native` once a confirmation was consumed or a
// journal made; where later opens open, the machine's own operation opens
// again unless it was; where they are refused, every open and disposition is
// refused alike, and the rule either allows emptying, after which the
// machine's own operation opens as on a first run, or a poisoned log holds
// the machine while the ledger's anchors hold a byte.
struct AfterStop {
  std::string disposition;
  std::string later;
};
AfterStop expect_the_rule_after_the_stop(const Machine& machine, const std::vector<TraceLine>& passed);

}  // namespace kestrane::test_support

#include "programs/first_open_stops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "chained_log/format.h"
#include "localstate/data_roots.h"
#include "platform/test_hooks.h"
#include "support/machines/native_emptying.h"
#include "support/tools/demo_protocol.h"

namespace kestrane::test_support {
namespace {

constexpr std::string_view kPoisoned = "PERSISTENCE_UNCERTAIN_MARKER_PRESENT";

// Where `native` lies below a drives root: barriers of another machine's run
// name the same places below a root of its own.
std::string native_below_drives_root() {
  const std::string native = platform::test_hooks::host_path_of(localstate::data_roots().native).value();
  return native.substr(platform::test_hooks::drives_root_setting().value().size());
}

// The path of `barrier` below `native`; empty when it is elsewhere.
std::string below_native(const TraceLine& barrier) {
  const std::string native = native_below_drives_root() + "/";
  const std::size_t at = barrier.path.find(native);
  return at == std::string::npos ? std::string() : barrier.path.substr(at + native.size());
}

std::map<std::string, std::uint64_t, std::less<>> read_call_counts(const std::string& host_path) {
  std::map<std::string, std::uint64_t, std::less<>> calls;
  std::ifstream in(host_path);
  std::string kind;
  std::uint64_t count = 0;
  while (in >> kind >> count) calls[kind] = count;
  return calls;
}

// A ledger entry is acknowledged once its anchor is flushed. The log's files
// are made unnamed and linked into place once flushed, so no flush before
// that names `head-anchors.log`.
bool acknowledges_a_ledger_entry(const TraceLine& barrier) {
  const std::string path = below_native(barrier);
  return barrier.kind == "file-flushed" && path.starts_with(std::string(localstate::kLedgerMember) + "/") &&
         path.ends_with("/" + std::string(chained_log::kAnchorsName));
}

bool makes_a_journal(const TraceLine& barrier) {
  return barrier.kind == "folder-created" &&
         below_native(barrier).starts_with(std::string(localstate::kOpsMember) + "/");
}

}  // namespace

WholeFirstOpen whole_first_open() {
  const Machine machine(WriteFate::answered);
  const std::string trace = machine.host_root() + "/barriers";
  const std::string calls = machine.host_root() + "/calls";
  OwnerRun owner = machine.owner({"KESTRANE_TEST_BARRIER_TRACE=" + trace, "KESTRANE_TEST_CALL_COUNTS=" + calls});
  EXPECT_EQ(state_of(owner.ask("open_owner", object_of({{"mode", "create_new"}}))), "");
  EXPECT_EQ(owner.shut_down(), 0);
  WholeFirstOpen whole{read_trace(trace), read_call_counts(calls)};
  EXPECT_EQ(std::count_if(whole.barriers.begin(), whole.barriers.end(), acknowledges_a_ledger_entry), 1)
      << "the open acknowledges one ledger entry, read the trace again:\n"
      << listed(whole.barriers);
  EXPECT_NE(what_forbids_emptying_native(localstate::data_roots()), std::vector<std::string>{})
      << "the rule allows emptying the native state of a whole first open";
  return whole;
}

Reached reached_by(const std::vector<TraceLine>& passed) {
  Reached reached;
  for (const TraceLine& barrier : passed) {
    reached.consumed = reached.consumed || acknowledges_a_ledger_entry(barrier);
    reached.journal_made = reached.journal_made || makes_a_journal(barrier);
  }
  return reached;
}

AfterStop expect_the_rule_after_the_stop(const Machine& machine, const std::vector<TraceLine>& passed) {
  const localstate::DataRoots roots = localstate::data_roots();
  const std::vector<std::string> forbidding = what_forbids_emptying_native(roots);
  const Reached reached = reached_by(passed);
  if (reached.consumed || reached.journal_made) {
    EXPECT_NE(forbidding, std::vector<std::string>{})
        << "the rule allows throwing away a consumed confirmation or a journal";
  }
  AfterStop after{apply_disposition().state, open_code(machine.owner_of("next", next_operation()), "create_new")};
  const std::string again = open_code(machine.owner(), "create_new");
  if (after.later.empty()) {
    EXPECT_EQ(again.empty(), !reached.consumed && !reached.journal_made)
        << "the operation opens again: " << again << "; consumed " << reached.consumed << ", journal made "
        << reached.journal_made;
    return after;
  }
  EXPECT_EQ(after.disposition, after.later);
  EXPECT_EQ(again, after.later);
  if (forbidding.empty()) {
    empty_native_as_the_guide_says(roots);
    EXPECT_EQ(open_code(machine.owner(), "create_new"), "") << "emptied, native is not a first run again";
    return after;
  }
  // What the rule cannot free: a poisoned log on a machine whose ledger's
  // anchors hold a byte, whether its entry was acknowledged (and the highwater
  // record after it failed) or its append failed part way through the anchor,
  // which no look at the files tells apart. Nothing is built to free it.
  EXPECT_EQ(after.later, kPoisoned);
  for (const std::string& path : forbidding) {
    EXPECT_TRUE(path.starts_with(localstate::kLedgerMember)) << path << " forbids emptying a stuck machine";
  }
  return after;
}

}  // namespace kestrane::test_support

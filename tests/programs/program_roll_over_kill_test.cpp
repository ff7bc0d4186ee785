// kestrane-owner killed (SIGKILL) at each durable barrier of a step that rolls
// a machine-wide log over to its next segment, then the next processes on the
// machine as a supervisor and an operator would meet them: the write registry
// rolled over by a write step, and the highwater log rolled over by the open
// of a write session. The log's last segment is full before the step, so the
// step's one record to it is the one that rolls it over.
//
// One run of each scenario with the barrier trace lists the barriers of the
// step; each row of a table names one of them, in order, and runs the
// scenario again on a fresh machine with the owner killed right after it.
// Building a full segment costs a thousand appends, so it is built once per
// table and copied onto each fresh machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/object_security.h"
#include "localstate/native_logs.h"
#include "localstate/native_state.h"
#include "localstate/policy_loading.h"
#include "localstate/write_registry.h"
#include "platform/directory.h"
#include "platform/test_hooks.h"
#include "programs/owner_machine.h"
#include "support/machines/data_root.h"
#include "support/tools/demo_world.h"

namespace kestrane::test_support {
namespace {

namespace fs = std::filesystem;
using localstate::RegistryKind;
using localstate::RegistryRecord;

constexpr std::size_t kFullSegment = 1000;

std::uint64_t now_ms() { return static_cast<std::uint64_t>(now_unix()) * 1000; }

std::string host_path(std::string_view path) { return platform::test_hooks::host_path_of(path).value(); }

// What earlier runs left in `native` on one machine, kept outside every
// drive, to put in place on a fresh machine whose `native` is still empty.
class SavedNative {
 public:
  SavedNative() : saved_(platform::test_hooks::make_host_temp_directory()) {
    fs::copy(host_path(localstate::data_roots().native), saved_, fs::copy_options::recursive);
  }
  ~SavedNative() { platform::test_hooks::remove_host_tree(saved_); }
  SavedNative(const SavedNative&) = delete;
  SavedNative& operator=(const SavedNative&) = delete;

  void put_in_place() const {
    fs::copy(saved_, host_path(localstate::data_roots().native), fs::copy_options::recursive);
  }

 private:
  std::string saved_;
};

// The write registry as a machine that has settled many writes leaves it:
// nothing pending, and `count` records.
void fill_write_registry(std::size_t count) {
  auto registry = localstate::create_native_write_registry(localstate::data_roots(),
                                                           RegistryRecord{RegistryKind::rebuilt, "", {}, now_ms(), {}});
  ASSERT_TRUE(registry) << registry.error().code;
  for (std::size_t i = 1; i < count; ++i) {
    ASSERT_TRUE(
        registry->append(RegistryRecord{RegistryKind::clean, "settled-" + std::to_string(i), {}, now_ms(), {}}));
  }
}

// The native state of a machine's first session open, its highwater log then
// grown to `count` records that each carry that same state.
void fill_highwater(std::size_t count) {
  localstate::LocalContext context{localstate::data_roots(), guards::current_user_sid().value()};
  const std::int64_t now = static_cast<std::int64_t>(now_ms());
  const auto site = localstate::load_site_policy(context);
  ASSERT_TRUE(site) << site.error().code;
  const auto trust = localstate::load_trust_policy_with_updates(context, now, false);
  ASSERT_TRUE(trust) << trust.error().code;
  auto native = localstate::load_native_state(context, *site, trust->chain.policy, trust->chain.payload_digests, now);
  ASSERT_TRUE(native) << native.error().code;
  while (native->highwater.current().records().size() < count) {
    ASSERT_TRUE(localstate::append_highwater_for_ledger(*native, now));
  }
}

// ---- the write registry rolled over by a write step ----

struct RegistryRow {
  std::string_view kind;
  Reopened reopened;
  // Whether the write had left for the PLC when the owner died.
  bool sent;
  // Whether the write is pending in the registry, as the disposition finds it.
  bool pending;
  // What a signed fence disposition of the operation answers.
  std::string_view disposition;
};

// Until the registration's record is durable nothing is registered and
// nothing has left. A record's event durable without its head anchor was
// never acknowledged: the next process that writes to its log (the
// disposition to the registry, the recovering owner to the journal) cuts it
// off, and goes on from the record before.
constexpr RegistryRow kRegistryRows[] = {
    // The registry's next segment: its staging folder, the four files in it, the rename into place.
    {"folder-created", {"", "absent", "unresolved"}, false, false, "cleared"},
    {"folder-flushed", {"", "absent", "unresolved"}, false, false, "cleared"},
    {"folder-flushed", {"", "absent", "unresolved"}, false, false, "cleared"},
    {"file-flushed", {"", "absent", "unresolved"}, false, false, "cleared"},
    {"folder-flushed", {"", "absent", "unresolved"}, false, false, "cleared"},
    {"file-flushed", {"", "absent", "unresolved"}, false, false, "cleared"},
    {"folder-flushed", {"", "absent", "unresolved"}, false, false, "cleared"},
    {"file-flushed", {"", "absent", "unresolved"}, false, false, "cleared"},
    {"folder-flushed", {"", "absent", "unresolved"}, false, false, "cleared"},
    {"file-flushed", {"", "absent", "unresolved"}, false, false, "cleared"},
    {"folder-renamed", {"", "absent", "unresolved"}, false, false, "cleared"},
    {"folder-flushed", {"", "absent", "unresolved"}, false, false, "cleared"},
    // The registration, the first record of the new segment: its event, then its head anchor.
    {"file-flushed", {"", "absent", "unresolved"}, false, false, "cleared"},
    {"file-flushed", {"", "absent", "unresolved"}, false, true, "cleared"},
    // The journal: the intent, the may marker, the may event, the observation, the receipt.
    {"file-flushed", {"", "absent", "unresolved"}, false, true, "cleared"},
    {"file-flushed", {"", "intent_only", "unresolved"}, false, true, "cleared"},
    // (the may marker's name is made durable before its content)
    {"folder-flushed", {"MAY_MARKER_INVALID", "", ""}, false, true, "cleared"},
    {"file-flushed", {"MAY_MARKER_IDENTITY_MISMATCH", "", ""}, false, true, "cleared"},
    {"file-flushed", {"MAY_MARKER_IDENTITY_MISMATCH", "", ""}, false, true, "cleared"},
    {"file-flushed", {"", "may_unknown", "unresolved"}, false, true, "cleared"},
    {"file-flushed", {"", "may_unknown", "unresolved"}, true, true, "cleared"},
    {"file-flushed", {"", "may_unknown", "unresolved"}, true, true, "cleared"},
    {"file-flushed", {"", "may_unknown", "unresolved"}, true, true, "cleared"},
    {"file-flushed", {"", "receipt", "receipt"}, true, true, "cleared"},
};

// The machine every row starts from: the data root and a write registry
// whose last segment is full.
std::unique_ptr<SavedNative> full_registry_machine() {
  const ScopedDrivesRoot drives;
  EXPECT_EQ(lay_out_demo_data_root(), "");
  fill_write_registry(kFullSegment);
  return std::make_unique<SavedNative>();
}

std::vector<TraceLine> registry_step_barriers(const SavedNative& full) {
  const Machine machine(WriteFate::answered);
  full.put_in_place();
  const std::string trace = machine.host_root() + "/barriers";
  OwnerRun owner = machine.owner({"KESTRANE_TEST_BARRIER_TRACE=" + trace});
  const WriteRun run = run_to_write(owner, machine.binding());
  const std::size_t before = read_trace(trace).size();
  EXPECT_EQ(state_of(owner.ask("execute_step", step_params(run.handle, run.write))), "receipt");
  std::vector<TraceLine> step = barriers_after(trace, before);
  static_cast<void>(owner.ask("shutdown_owner", object_of({})));
  EXPECT_EQ(owner.finish(), 0);
  return step;
}

TEST(ProgramRollOverKill, KilledAtEachBarrierOfAWriteStepThatRollsTheRegistryOverTheWriteIsFoundOnceAndCleared) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const auto full = full_registry_machine();
  const std::vector<TraceLine> barriers = registry_step_barriers(*full);
  ASSERT_EQ(kinds_of(barriers), kinds_of(kRegistryRows)) << "the step's barriers changed, read the table again:\n"
                                                         << listed(barriers);

  for (std::size_t i = 0; i < barriers.size(); ++i) {
    const RegistryRow& row = kRegistryRows[i];
    SCOPED_TRACE(description(barriers[i]));
    const Machine machine(WriteFate::answered);
    full->put_in_place();

    OwnerRun killed = machine.owner({kill_at_barrier(barriers[i].number)});
    const WriteRun run = run_to_write(killed, machine.binding());
    EXPECT_EQ(state_of(killed.ask("execute_step", step_params(run.handle, run.write))), "no answer");
    EXPECT_EQ(killed.finish(), -1) << "ended by SIGKILL";
    const std::size_t sent = machine.writes_seen();
    EXPECT_EQ(sent, row.sent ? 1U : 0U);

    expect_reopened(machine, run.write, row.reopened);
    EXPECT_EQ(machine.writes_seen(), sent) << "the write reached the PLC a second time";
    const DispositionAnswer disposition = apply_disposition();
    EXPECT_EQ(disposition.state, row.disposition);
    EXPECT_EQ(disposition.cleared_pending_write, row.pending);

    // The registry as the programs left it: nothing pending, and it takes
    // the next record, in its second segment.
    auto log = localstate::open_native_write_registry(localstate::data_roots(), chained_log::TailPolicy::refuse);
    ASSERT_TRUE(log) << log.error().code;
    EXPECT_EQ(localstate::current_pending_writes(*log), std::vector<localstate::PendingWrite>{});
    ASSERT_TRUE(log->append(RegistryRecord{RegistryKind::clean, "next", {}, now_ms(), {}}));
    EXPECT_EQ(log->current().meta().segment, 2U);
    EXPECT_EQ(log->current().meta().records_before, kFullSegment);
  }
}

// ---- the highwater log rolled over by a session open ----

struct HighwaterRow {
  std::string_view kind;
  // What opening the operation in a new process answers, as an existing
  // journal and as a new one (empty for a session, else the refusal's code).
  // A later session open of another write operation always gets its session.
  std::string_view recover;
  std::string_view create;
};

// The confirmation is consumed once its ledger entry is durable, and is
// never taken again. The journal is made in place after the logs, so a kill
// while it is made leaves the operation unopenable; it wrote nothing.
constexpr std::string_view kConsumed = "CONFIRMATION_ALREADY_CONSUMED";
constexpr std::string_view kNoJournal = "LOG_ROOT_MISSING";
constexpr std::string_view kHeld = "EXCLUSIVE_FILE_OPEN_REFUSED";
constexpr HighwaterRow kHighwaterRows[] = {
    // The endpoint's lock file made, its name made durable.
    {"folder-flushed", kNoJournal, ""},
    // The ledger entry that consumes the confirmation: its event, then its
    // head anchor. Until the anchor is durable the entry was never
    // acknowledged, and the next open cuts it off and consumes the
    // confirmation itself.
    {"file-flushed", kNoJournal, ""},
    {"file-flushed", kNoJournal, kConsumed},
    // The highwater log's next segment: its staging folder, the four files in it, the rename into place.
    {"folder-created", kNoJournal, kConsumed},
    {"folder-flushed", kNoJournal, kConsumed},
    {"folder-flushed", kNoJournal, kConsumed},
    {"file-flushed", kNoJournal, kConsumed},
    {"folder-flushed", kNoJournal, kConsumed},
    {"file-flushed", kNoJournal, kConsumed},
    {"folder-flushed", kNoJournal, kConsumed},
    {"file-flushed", kNoJournal, kConsumed},
    {"folder-flushed", kNoJournal, kConsumed},
    {"file-flushed", kNoJournal, kConsumed},
    {"folder-renamed", kNoJournal, kConsumed},
    {"folder-flushed", kNoJournal, kConsumed},
    // The highwater record that carries the ledger's head, the first of the new segment.
    {"file-flushed", kNoJournal, kConsumed},
    {"file-flushed", kNoJournal, kConsumed},
    // The operation's journal, made in place: its folder, then its four files.
    {"folder-created", kHeld, kConsumed},
    {"folder-flushed", kHeld, kConsumed},
    {"folder-flushed", "OWNER_ANCHOR_INVALID", kConsumed},
    {"file-flushed", kHeld, kConsumed},
    {"folder-flushed", "INITIALIZATION_INVALID", kConsumed},
    {"file-flushed", kHeld, kConsumed},
    {"folder-flushed", kHeld, kConsumed},
    {"file-flushed", kHeld, kConsumed},
    {"folder-flushed", "", kConsumed},
    {"file-flushed", "", kConsumed},
};

// The machine every row starts from: the native state of earlier session
// opens, whose highwater log's last segment is full, and a write registry.
std::unique_ptr<SavedNative> full_highwater_machine() {
  const ScopedDrivesRoot drives;
  EXPECT_EQ(lay_out_demo_data_root(), "");
  fill_highwater(kFullSegment);
  fill_write_registry(1);
  return std::make_unique<SavedNative>();
}

std::vector<TraceLine> open_barriers(const SavedNative& full) {
  const Machine machine(WriteFate::answered);
  full.put_in_place();
  const std::string trace = machine.host_root() + "/barriers";
  OwnerRun owner = machine.owner({"KESTRANE_TEST_BARRIER_TRACE=" + trace});
  EXPECT_EQ(state_of(owner.ask("open_owner", object_of({{"mode", "create_new"}}))), "");
  static_cast<void>(owner.ask("shutdown_owner", object_of({})));
  EXPECT_EQ(owner.finish(), 0);
  return read_trace(trace);
}

TEST(ProgramRollOverKill, KilledAtEachBarrierOfASessionOpenThatRollsTheHighwaterLogOverTheMachineGoesOn) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const auto full = full_highwater_machine();
  const std::vector<TraceLine> barriers = open_barriers(*full);
  ASSERT_EQ(kinds_of(barriers), kinds_of(kHighwaterRows)) << "the step's barriers changed, read the table again:\n"
                                                          << listed(barriers);

  for (std::size_t i = 0; i < barriers.size(); ++i) {
    const HighwaterRow& row = kHighwaterRows[i];
    SCOPED_TRACE(description(barriers[i]));
    const Machine machine(WriteFate::answered);
    full->put_in_place();

    OwnerRun killed = machine.owner({kill_at_barrier(barriers[i].number)});
    EXPECT_EQ(state_of(killed.ask("open_owner", object_of({{"mode", "create_new"}}))), "no answer");
    EXPECT_EQ(killed.finish(), -1) << "ended by SIGKILL";

    EXPECT_EQ(open_code(machine.owner(), "recover_existing"), row.recover);
    EXPECT_EQ(open_code(machine.owner(), "create_new"), row.create);
    EXPECT_EQ(open_code(machine.owner_of("next", next_operation()), "create_new"), "");
    EXPECT_EQ(machine.writes_seen(), 0U) << "a write reached the PLC";

    // The later open rolled the highwater log over: its second segment is in place.
    const auto members = platform::list_directory(
        localstate::native_member_path(localstate::data_roots(), localstate::kHighwaterMember));
    ASSERT_TRUE(members) << members.error().code;
    EXPECT_EQ(std::count(members->begin(), members->end(), "seg-00000002"), 1);
  }
}

}  // namespace
}  // namespace kestrane::test_support

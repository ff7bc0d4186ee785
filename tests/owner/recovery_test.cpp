// Sessions recovered over the journals that owner processes left where they
// stopped: what they answer, and that recovering writes nothing.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "journal/directory_records.h"
#include "journal/journal.h"
#include "operation_journals.h"
#include "owner/endpoint_lock.h"
#include "platform/clock.h"
#include "platform/test_hooks.h"
#include "support/machines/drive_files.h"
#include "support/machines/journal_steps.h"
#include "support/machines/owner_fixture.h"
#include "support/result_code.h"
#include "support/signers/manifest_fixtures.h"
#include "support/sweeps/fault_sweep.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::owner::testing {
namespace {

using namespace std::chrono_literals;
using profile::SessionBinding;
using test_support::code_of;
using test_support::kSessionClockStart;
using test_support::OwnerTest;
using test_support::Tree;
using test_support::with_operation;

// One fixed journal id is used both by write_operation and by the hand-made may marker, so the
// marker names the same journal as the log beside it.
const std::string kJournalId = "00112233445566778899aabbccddeeff";

// A journal left as a process leaves it when it stops, and how it recovers.
struct CrashShape {
  std::string name;
  // Builds the journal in the given directory before recovery runs, and may leave nothing.
  std::function<void(std::string_view dir, const SessionBinding& binding)> leave;
  std::string code;                         // "OK" when the session recovers
  std::optional<std::string> fence_reason;  // of the recovered journal
  // The recovered journal's expected "status" text, empty for shapes whose recovery is refused.
  std::string journal_status;
};

// Each shape made this way is a journal that write_operation left where the process stopped at
// `reached`.
std::function<void(std::string_view, const SessionBinding&)> stopped_at(Reached reached) {
  return [reached](std::string_view dir, const SessionBinding& binding) {
    write_operation(dir, kJournalId, binding, reached);
  };
}

// The marker of the open step written and flushed, and the process gone
// before its may event.
void marker_without_may_event(std::string_view dir, const SessionBinding& binding) {
  write_operation(dir, kJournalId, binding, Reached::open_intent);
  const journal::StepRequest open = test_support::open_step(binding, 1);
  const journal::MayMarker marker{std::string(journal::kJournalSchema), kJournalId, open.io_id,
                                  journal::request_sha256(open)};
  // The marker file is named for the open step and carries the schema, journal id, io id and
  // request digest, while the log holds no may event, and recovery refuses this pairing.
  test_support::make_file(util::join_path(dir, journal::may_marker_name(open)),
                          journal::serialize_may_marker_bytes(marker));
}

void poisoned_log(std::string_view dir, const SessionBinding& binding) {
  write_operation(dir, kJournalId, binding, Reached::opened);
  // The journal is whole through the open step, but a persistence-uncertain marker file sits
  // beside it, and recovery refuses because it is present.
  test_support::make_file(util::join_path(dir, "persistence-uncertain.marker"), "kestrane-owner-journal/2\n");
}

// Nothing is left behind, so recovery finds no journal directory.
void no_journal(std::string_view, const SessionBinding&) {}

std::vector<CrashShape> crash_shapes() {
  // Shapes that stopped after a may event but before a confirmed close recover fenced as
  // UNKNOWN_FENCED; initialized-only, intent-only and clean-closed journals recover unfenced.
  return {
      {"InitializedOnly", stopped_at(Reached::initialized), "OK", std::nullopt, "INITIALIZED_NO_EFFECT"},
      {"IntentOnly", stopped_at(Reached::open_intent), "OK", std::nullopt, "INTENT_COMMITTED_NO_EFFECT"},
      {"MayWithoutObservation", stopped_at(Reached::open_may), "OK", "RECOVERED_EFFECT_WITHOUT_DURABLE_RECEIPT",
       "UNKNOWN_FENCED"},
      {"ObservationWithoutReceipt", stopped_at(Reached::open_observed), "OK",
       "RECOVERED_EFFECT_WITHOUT_DURABLE_RECEIPT", "UNKNOWN_FENCED"},
      {"OpenedNeverClosed", stopped_at(Reached::opened), "OK", "RECOVERED_OPERATION_WITHOUT_CONFIRMED_CLOSE",
       "UNKNOWN_FENCED"},
      {"ClosedClean", stopped_at(Reached::closed), "OK", std::nullopt, "RECEIPTS_COMMITTED"},
      {"MarkerWithoutMayEvent", marker_without_may_event, "MAY_MARKER_IDENTITY_MISMATCH", std::nullopt, ""},
      {"PoisonedLog", poisoned_log, "PERSISTENCE_UNCERTAIN_MARKER_PRESENT", std::nullopt, ""},
      {"NoJournal", no_journal, "LOG_ROOT_MISSING", std::nullopt, ""},
  };
}

// Lets gtest print a CrashShape parameter by its name in failure messages.
void PrintTo(const CrashShape& shape, std::ostream* out) { *out << shape.name; }

// The reopened journal as anyone may read it while no session holds it.
struct Evidence {
  util::JsonValue summary;
  bool fenced = false;
  std::uint64_t record_count = 0;
};

// Reopens the journal and releases it at once; it is empty exactly when the reopen is refused.
std::optional<Evidence> evidence_in(std::string_view dir) {
  const auto reopened = journal::Journal::reopen(dir);
  if (!reopened) return std::nullopt;
  return Evidence{reopened->summary().to_value(), reopened->state().fenced(), reopened->record_count()};
}

// What a session opened in recovery answers, whatever its journal: no
// window, no socket, no effect; its journal is the reopened one.
void expect_recovered_answers(OwnerSession& session, const Evidence& evidence) {
  const util::JsonValue status = session.status();
  EXPECT_EQ(*status.find("journal"), evidence.summary);
  EXPECT_EQ(*status.find("execution_admission_allowed"), util::JsonValue(false));
  EXPECT_EQ(*status.find("local_deadline_exhausted"), util::JsonValue(false));
  EXPECT_EQ(*status.find("native_socket_owned"), util::JsonValue(false));
  EXPECT_TRUE(status.find("budget_remaining_us")->is_null());
  EXPECT_FALSE(session.deadline_window());
  EXPECT_FALSE(session.confirmed_write());
  // This is the lowest int64, written as -max - 1 because 9223372036854775808 does not fit an
  // int64 literal; a recovered session trusts no key at all.
  EXPECT_EQ(session.key_trust_not_after_unix(), -9'223'372'036'854'775'807 - 1);
  EXPECT_FALSE(session.remaining_before_reserve());

  // The watchdog never fires, wherever the clock stands.
  for (const auto now : {kSessionClockStart - 1ns, kSessionClockStart + 1h}) {
    // The clock is driven both before the window's start and an hour past it.
    platform::test_hooks::drive_clock(now);
    session.watch_deadline();
    EXPECT_FALSE(session.deadline_expired());
  }
  const util::JsonValue cleanup = session.cleanup_local("shutdown_owner");
  EXPECT_EQ(*cleanup.find("no_socket_owned_in_this_process"), util::JsonValue(true));
  EXPECT_EQ(*cleanup.find("journal_mutated"), util::JsonValue(false));
  EXPECT_EQ(*cleanup.find("fence_preserved"), util::JsonValue(evidence.fenced));
  // A fence reaches the reopened journal in memory only.
  session.fence("COMMAND_PARSE_REFUSED");
  EXPECT_TRUE(session.journal().state().fenced());
  // The record count is unchanged, so the fence appended nothing to the journal.
  EXPECT_EQ(session.journal().record_count(), evidence.record_count);
}

class Recovery : public OwnerTest, public ::testing::WithParamInterface<CrashShape> {};

TEST_P(Recovery, AnswersFromTheJournalAsItWasLeftAndWritesNothing) {
  const CrashShape& shape = GetParam();
  const SessionBinding binding = test_support::valid_write_manifest();
  // The journal and lock file are in place before the snapshot, so the final comparison covers
  // everything recovery could touch.
  shape.leave(journal_dir(binding), binding);
  make_endpoint_lock_file(binding);
  const Tree before = native_tree();
  const std::optional<Evidence> evidence = evidence_in(journal_dir(binding));
  // Evidence exists exactly when recovery is expected to succeed, so *evidence is valid inside the
  // success branch.
  ASSERT_EQ(evidence.has_value(), shape.code == "OK");

  auto session = recover(binding);
  EXPECT_EQ(code_of(session), shape.code);
  if (session) {
    EXPECT_EQ(code_of(lock_endpoint(context(), binding)), "ENDPOINT_LOCKED");
    // While the session lives, the endpoint and the journal's files are both held, so a plain
    // reopen is refused.
    EXPECT_EQ(code_of(journal::Journal::reopen(journal_dir(binding))), "EXCLUSIVE_FILE_OPEN_REFUSED");
    const util::JsonValue journal = *session->status().find("journal");
    EXPECT_EQ(*journal.find("status"), util::JsonValue(shape.journal_status));
    EXPECT_EQ(*journal.find("fence_reason"),
              shape.fence_reason ? util::JsonValue(*shape.fence_reason) : util::JsonValue(nullptr));
    EXPECT_EQ(*journal.find("reopened"), util::JsonValue(true));
    expect_recovered_answers(*session, *evidence);
    drop_owner_session(std::move(*session));
  } else {
    // A refusal here must not come from an OS error.
    EXPECT_FALSE(session.error().os_error);
  }
  EXPECT_TRUE(lock_endpoint(context(), binding)) << "nothing stays locked";
  EXPECT_EQ(native_tree(), before);
}

std::string name_of_crashshape(const ::testing::TestParamInfo<CrashShape>& entry) { return entry.param.name; }

// One test instance runs per crash shape, each named after the shape's name.
INSTANTIATE_TEST_SUITE_P(EachCrashShape, Recovery, ::testing::ValuesIn(crash_shapes()), name_of_crashshape);

// An append cut short leaves part of a frame at the end of the event log,
// which a reader refuses. Recovery holds the endpoint's lock, so no owner of
// the operation is appending: it cuts the tail off and answers as the journal
// of the acknowledged records, and writes nothing else.
TEST_F(OwnerTest, RecoveryCutsOffAnAppendCutShortAndAnswersAsTheAcknowledgedJournal) {
  const SessionBinding binding = test_support::valid_write_manifest();
  // The journal goes through the open step's intent, and its files are snapshotted as acknowledged
  // before the torn append.
  write_operation(journal_dir(binding), kJournalId, binding, Reached::open_intent);
  make_endpoint_lock_file(binding);
  const Tree acknowledged = native_tree();
  const std::optional<Evidence> evidence = evidence_in(journal_dir(binding));
  ASSERT_TRUE(evidence);
  // Two bytes are appended past the share mode, as an append cut short would leave part of a
  // frame, and the reopen refuses the log.
  platform::test_hooks::append_ignoring_share_mode(util::join_path(journal_dir(binding), "events.log"),
                                                   util::as_bytes("\x20\x01"));
  EXPECT_EQ(code_of(journal::Journal::reopen(journal_dir(binding))), "TORN_OR_EXCESS_RECORDS");

  auto session = recover(binding);
  ASSERT_TRUE(session) << code_of(session);
  expect_recovered_answers(*session, *evidence);
  drop_owner_session(std::move(*session));
  // The files come back exactly to the acknowledged snapshot, so the cut removed the appended
  // bytes and nothing else.
  EXPECT_EQ(native_tree(), acknowledged);
}

}  // namespace
}  // namespace kestrane::owner::testing

namespace kestrane::owner::testing {
namespace {

class RecoveryRefusal : public OwnerTest {
 protected:
  // The journal of a closed write operation, and the native folder after it.
  void SetUp() override {
    OwnerTest::SetUp();
    // Each test starts from a closed write operation's journal and the endpoint's lock file,
    // snapshotted in before_.
    write_operation(journal_dir(binding_), kJournalId, binding_, Reached::closed);
    make_endpoint_lock_file(binding_);
    before_ = native_tree();
  }

  // Initialized when the fixture is constructed, so it is already set when SetUp uses it.
  const SessionBinding binding_ = test_support::valid_write_manifest();
  Tree before_;
};

TEST_F(RecoveryRefusal, EveryFieldOfTheManifestAndItsPinMustMatchTheJournal) {
  const std::vector<std::function<void(SessionBinding&)>> edits = {
      [](SessionBinding& b) { b.budget_ms = 4999; },
      [](SessionBinding& b) {
        b.context_hex = "00";
        // The context and its digest are changed together, so the edited binding is consistent in
        // itself and differs from the journal only in this field.
        b.context_sha256 = util::sha256_hex(util::Bytes{0});
      },
      [](SessionBinding& b) { b.write_confirmation->key_id = std::string(64, 'f'); },
      [](SessionBinding& b) { b.lease_id = "lease-0002"; },
  };
  for (const auto& edit : edits) {
    SessionBinding edited = binding_;
    edit(edited);
    EXPECT_EQ(code_of(recover(edited)), "RECOVERY_FULL_BINDING_MISMATCH");
  }
  // The binding is correct, but the pin passed is a different digest, and that alone is refused.
  const auto other_pin = OwnerSession::recover_existing(context(), binding_, std::string(64, 'a'));
  EXPECT_EQ(code_of(other_pin), "RECOVERY_FULL_BINDING_MISMATCH");
  EXPECT_TRUE(lock_endpoint(context(), binding_)) << "nothing stays locked";
  // Refusals release everything they took: the endpoint locks again and the journal reopens.
  EXPECT_TRUE(journal::Journal::reopen(journal_dir(binding_))) << "nor the journal";
  EXPECT_EQ(native_tree(), before_);
}

TEST_F(RecoveryRefusal, AnotherHolderOfTheEndpointRefusesItBeforeTheJournalIsRead) {
  // The test holds the endpoint itself, so recovery is refused on the lock and the native tree
  // stays as SetUp left it.
  const auto held = lock_endpoint(context(), binding_);
  ASSERT_TRUE(held);
  EXPECT_EQ(code_of(recover(binding_)), "ENDPOINT_LOCKED");
  EXPECT_EQ(native_tree(), before_);
}

TEST_F(RecoveryRefusal, ASessionRecoveredHoldsItsEndpointAgainstEveryOpen) {
  auto recovered = recover(binding_);
  ASSERT_TRUE(recovered) << code_of(recovered);
  EXPECT_EQ(code_of(recover(binding_)), "ENDPOINT_LOCKED");
  const SessionBinding other = with_operation(test_support::valid_read_manifest(), "op-other");
  // Another operation on the same endpoint is refused as well, since the lock belongs to the
  // endpoint.
  EXPECT_EQ(code_of(open(other)), "ENDPOINT_LOCKED");
  drop_owner_session(std::move(*recovered));
  // After the drop the same journal recovers again, so a recovery left it as it found it.
  EXPECT_EQ(code_of(recover(binding_)), "OK");
}

}  // namespace
}  // namespace kestrane::owner::testing

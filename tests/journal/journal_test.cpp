/*
 * Exercises the owner journal end to end through the JournalTest fixture: creation in a fresh
 * directory, admitting steps and driving them through intent, may, observation and receipt,
 * fencing, policy rejects, and reopening. Most tests work inside an inner block so the journal is
 * dropped before its files are read, because a held journal keeps them open exclusively. run_step
 * drives a step up to the StepPoint it is given, or through to its receipt when none is given.
 * Helpers such as complete_step, fence_of and events_on_disk build the expected event lists and
 * read the actual ones. Fault injection forces one failing write.
 */
#include "journal/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chained_log/format.h"
#include "guards/exclusive_file.h"
#include "journal_files.h"
#include "journal_samples.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "support/result_code.h"
#include "support/signers/manifest_fixtures.h"
#include "support/test_text.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::journal::testing {
namespace {

using test_support::code_of;
using test_support::path_exists;
using test_support::read_file;
using test_support::text_of;

// Joins the journal directory with the may-marker name derived from the request, so tests can find
// the marker on disk after the journal is dropped.
std::string marker_path(const StepRequest& request) { return util::join_path(journal_dir(), may_marker_name(request)); }

using JournalOperations = JournalTest;

// The inner block drops the journal. While it is held, read_journal_init fails; afterwards the
// initialization file must equal the serialized Init record byte for byte.
TEST_F(JournalOperations, CreateMakesAnEmptyJournalBoundToItsManifest) {
  {
    auto journal = new_journal();
    ASSERT_TRUE(journal) << code_of(journal);
    EXPECT_EQ(journal->journal_id(), kJournalId);
    EXPECT_EQ(journal->meta(), (JournalMeta{sample_binding(), sample_binding_sha256()}));
    EXPECT_EQ(journal->state(), fresh_state());
    EXPECT_EQ(journal->record_count(), 0u);
    EXPECT_FALSE(journal->reopened());
    EXPECT_FALSE(read_journal_init(journal_dir())) << "a held journal's record is not read";
  }
  // Schema, journal id and the binding with its hash; this is the same meta the live journal
  // reported above.
  const Init expected{std::string(kJournalSchema), kJournalId, JournalMeta{sample_binding(), sample_binding_sha256()}};
  EXPECT_EQ(read_file(util::join_path(journal_dir(), chained_log::kInitializationName)),
            util::serialize_record_bytes(expected));
  const auto init = read_journal_init(journal_dir());
  ASSERT_TRUE(init);
  EXPECT_EQ(init->log_id, kJournalId);
  EXPECT_EQ(init->meta, expected.meta);
}

// The binding is checked before the disk is touched: an epoch of 0 is refused and no directory
// appears. An existing directory is then refused and left empty.
TEST_F(JournalOperations, CreateRefusesAnInvalidBindingAndAnExistingDirectory) {
  profile::SessionBinding invalid = sample_binding();
  invalid.epoch = 0;
  const auto refused = Journal::create(journal_dir(), kJournalId, invalid, profile::binding_sha256(invalid));
  EXPECT_EQ(code_of(refused), "MANIFEST_IDENTITY_INVALID");
  EXPECT_FALSE(path_exists(journal_dir()));

  test_support::make_folder(journal_dir());
  EXPECT_EQ(code_of(new_journal()), "NEW_DIRECTORY_REQUIRED");
  EXPECT_EQ(names_in(journal_dir()), std::vector<std::string>{});
}

// While the journal lives, it keeps its may marker open, so a second exclusive open fails with a
// sharing violation. Once it is dropped the marker opens again, as the last line checks.
TEST_F(JournalOperations, AStepIsJournaledInOrderAndItsMarkerIsHeldUntilTheJournalIsDropped) {
  const StepRequest open = open_request(1);
  const std::string marker = marker_path(open);
  {
    auto journal = new_journal();
    ASSERT_TRUE(journal);
    run_step(*journal, open, clean_observation(open));
    const auto held = guards::open_file_exclusive(marker, guards::ExclusiveOpen::open_existing);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().os_error, platform::win_error::sharing_violation);
  }
  EXPECT_EQ(events_on_disk(journal_dir()), complete_step(open));
  // For open_request(1), the name is "may-0001-", then the first 16 hex characters of the SHA-256
  // of "io-1", then ".json".
  EXPECT_EQ(util::final_name(marker), "may-0001-" + util::sha256_hex(util::as_bytes("io-1")).substr(0, 16) + ".json");
  // The marker body is compact JSON with schema, journal_id, io_id and request_sha256 in that key
  // order.
  EXPECT_EQ(text_of(read_file(marker)), R"({"schema":"kestrane-owner-journal/2","journal_id":")" + kJournalId +
                                            R"(","io_id":"io-1","request_sha256":")" + request_sha256(open) + R"("})");
  EXPECT_TRUE(guards::open_file_exclusive(marker, guards::ExclusiveOpen::open_existing));
}

// open_request(2) on an empty journal breaks the state rule. The step event is never written; a
// single fence takes its place, so record_count is 1 and no step exists.
TEST_F(JournalOperations, ARefusedEventIsNeverWrittenAndAFenceStandsInItsPlace) {
  {
    auto journal = new_journal();
    ASSERT_TRUE(journal);
    const StepRequest ahead = open_request(2);
    EXPECT_EQ(code_of(journal->admit_step(*ParsedStep::read(bytes_of(ahead)))), "INTENT_STATE_INVALID");
    EXPECT_EQ(journal->state().fence_reason(), "JOURNAL_STATE_RULE_REFUSED");
    EXPECT_EQ(journal->record_count(), 1u);
    EXPECT_TRUE(journal->state().steps().empty());
  }
  EXPECT_EQ(events_on_disk(journal_dir()), std::vector<Event>{fence_of("JOURNAL_STATE_RULE_REFUSED")});
}

// However often a fenced journal is fenced again, or refuses an event, its
// one fence event stays the only one: a flood of them must not fill it.
TEST_F(JournalOperations, AFencedJournalKeepsItsFirstFenceAndJournalsNoFurtherOne) {
  const StepRequest open = open_request(1);
  JournalState live = fresh_state();
  {
    auto journal = new_journal();
    ASSERT_TRUE(journal);
    run_step(*journal, open, clean_observation(open));
    // Only this first fence is written. The 1000 later fences still report success and the 1000
    // stray observations are refused, yet record_count stays at the value saved here.
    ASSERT_TRUE(journal->fence("NATIVE_STEP_UNRESOLVED"));
    const std::uint64_t records = journal->record_count();
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(journal->fence("DEADLINE"));
      ASSERT_EQ(code_of(journal->record_observation("io-9", clean_observation(open_request(9)))),
                "OBSERVATION_WITHOUT_INTENT");
    }
    EXPECT_EQ(journal->record_count(), records);
    EXPECT_EQ(journal->state().fence_reason(), "NATIVE_STEP_UNRESOLVED");
    // Saved so the state rebuilt by reopen can be compared with the live one.
    live = journal->state();
  }
  auto expected = complete_step(open);
  expected.push_back(fence_of("NATIVE_STEP_UNRESOLVED"));
  EXPECT_EQ(events_on_disk(journal_dir()), expected);
  // Reopen replays the events on disk and must rebuild exactly the state the live journal held.
  const auto reopened = Journal::reopen(journal_dir());
  ASSERT_TRUE(reopened) << code_of(reopened);
  EXPECT_EQ(reopened->state(), live);
}

// A journal fenced by a refused event takes no second fence either.
TEST_F(JournalOperations, AFenceAfterARefusedEventJournalsNothing) {
  {
    auto journal = new_journal();
    ASSERT_TRUE(journal);
    // This first refusal is what fences the journal, with JOURNAL_STATE_RULE_REFUSED. The later
    // DEADLINE fence reports success but writes nothing, so one fence is on disk.
    EXPECT_EQ(code_of(journal->record_observation("io-9", clean_observation(open_request(9)))),
              "OBSERVATION_WITHOUT_INTENT");
    EXPECT_EQ(code_of(journal->commit_receipt("io-9", receipt_of(open_request(9)))), "RECEIPT_WITHOUT_INTENT");
    ASSERT_TRUE(journal->fence("DEADLINE"));
    EXPECT_EQ(journal->state().fence_reason(), "JOURNAL_STATE_RULE_REFUSED");
  }
  EXPECT_EQ(events_on_disk(journal_dir()), std::vector<Event>{fence_of("JOURNAL_STATE_RULE_REFUSED")});
}

TEST_F(JournalOperations, AdmitStepAnswersTheSameStepFromTheJournalAndRefusesAChangedOne) {
  auto journal = new_journal();
  ASSERT_TRUE(journal);
  const StepRequest open = open_request(1);
  run_step(*journal, open, clean_observation(open));
  const std::uint64_t records = journal->record_count();

  // A byte-identical resubmission of a completed step is answered with the stored record and
  // appends nothing.
  const auto again = journal->admit_step(*ParsedStep::read(bytes_of(open)));
  ASSERT_TRUE(again);
  const auto* completed = std::get_if<AdmitOutcome::Completed>(&again->value);
  ASSERT_NE(completed, nullptr);
  EXPECT_EQ(completed->record, journal->state().find_step("io-1")->completed_record());
  EXPECT_EQ(journal->record_count(), records);

  StepRequest changed = open;  // the same io_id, other bytes
  changed.sequence = 7;
  EXPECT_EQ(code_of(journal->admit_step(*ParsedStep::read(bytes_of(changed)))), "IMMUTABLE_REQUEST_ID_CONFLICT");

  const StepRequest read = read_request(2);
  // Because read stops at may, it is incomplete, and admitting it again is refused rather than run
  // twice. The two extra records come from run_step; the refused admissions wrote none.
  run_step(*journal, read, clean_observation(read), StepPoint::may);
  EXPECT_EQ(code_of(journal->admit_step(*ParsedStep::read(bytes_of(read)))), "EXISTING_INCOMPLETE_STEP_NO_REEXECUTION");
  EXPECT_EQ(journal->record_count(), records + 2);
  EXPECT_FALSE(journal->state().fenced()) << "answers that write nothing do not fence";

  // Once the journal is fenced, even the completed step is no longer answered.
  ASSERT_TRUE(journal->fence("DEADLINE"));
  EXPECT_EQ(code_of(journal->admit_step(*ParsedStep::read(bytes_of(open)))), "JOURNAL_FENCED_OR_EXECUTION_ENDED");
}

TEST_F(JournalOperations, AStepRefusedByPolicyCannotBeAdmittedAfterwards) {
  auto journal = new_journal();
  ASSERT_TRUE(journal);
  const StepRequest open = open_request(1);
  // The reject files io-1 with open's bytes. A different request reusing io-1 then breaks the
  // state rule and fences the journal.
  ASSERT_TRUE(journal->record_policy_reject("io-1", 1, bytes_of(open), "BUDGET_INSUFFICIENT_NO_EFFECT", false));
  const StepRequest reused = [] {
    StepRequest request = open_request(2);
    request.io_id = "io-1";
    return request;
  }();
  EXPECT_EQ(code_of(journal->admit_step(*ParsedStep::read(bytes_of(reused)))), "INTENT_STATE_INVALID");
  EXPECT_EQ(journal->state().fence_reason(), "JOURNAL_STATE_RULE_REFUSED");
}

TEST_F(JournalOperations, RecordMayRefusesBeforeWritingAnything) {
  const StepRequest open = open_request(1);
  const StepRequest write = write_request(2);
  const StepRequest second_write = write_request(3);
  {
    auto journal = new_journal();
    ASSERT_TRUE(journal);
    // record_may checks, in order, that an intent exists, that no may is recorded yet, and that no
    // second write may is pending. A refusal creates no marker.
    EXPECT_EQ(code_of(journal->record_may("io-1")), "MAY_WITHOUT_INTENT");
    run_step(*journal, open, clean_observation(open), StepPoint::may);
    EXPECT_EQ(code_of(journal->record_may("io-1")), "MAY_ALREADY_COMMITTED_NO_RETRY");
    ASSERT_TRUE(journal->record_observation("io-1", clean_observation(open)));
    ASSERT_TRUE(journal->commit_receipt("io-1", receipt_of(open)));

    run_step(*journal, write, clean_observation(write));
    run_step(*journal, second_write, clean_observation(second_write), StepPoint::intent);
    // With the write io-2 already journaled, a may for a second write, io-3, is refused.
    EXPECT_EQ(code_of(journal->record_may("io-3")), "SECOND_WRITE_MAY_IN_JOURNAL");

    ASSERT_TRUE(journal->fence("DEADLINE"));
    // After a fence every may is forbidden, and the fence reason stays DEADLINE.
    EXPECT_EQ(code_of(journal->record_may("io-3")), "MAY_EXECUTION_FORBIDDEN");
    EXPECT_EQ(journal->state().fence_reason(), "DEADLINE");
  }
  // Only io-1's marker exists. The refused may for io-3 left none, and no chained-log marker
  // remains.
  EXPECT_EQ(read_file(marker_path(open)), serialize_may_marker_bytes(MayMarker{std::string(kJournalSchema), kJournalId,
                                                                               "io-1", request_sha256(open)}));
  EXPECT_FALSE(path_exists(marker_path(second_write)));
  EXPECT_FALSE(path_exists(util::join_path(journal_dir(), chained_log::kMarkerName)));
  EXPECT_EQ(events_on_disk(journal_dir()),
            joined({complete_step(open), complete_step(write), {intent_of(second_write), fence_of("DEADLINE")}}));
}

// A pre-existing marker makes the exclusive create fail with file_exists. The journal then fences
// conservatively and leaves the chained-log marker behind, which poisons it: later appends,
// including fences, are refused, the step gets no may, and reopen refuses while that marker
// exists.
TEST_F(JournalOperations, AMarkerThatCannotBeMadeFencesAndPoisonsTheJournal) {
  const StepRequest open = open_request(1);
  {
    auto journal = new_journal();
    ASSERT_TRUE(journal);
    run_step(*journal, open, clean_observation(open), StepPoint::intent);
    test_support::make_file(marker_path(open), "");
    const auto may = journal->record_may("io-1");
    EXPECT_EQ(code_of(may), "EXCLUSIVE_FILE_OPEN_REFUSED");
    EXPECT_EQ(may.error().os_error, platform::win_error::file_exists);
    EXPECT_EQ(journal->state().fence_reason(), "CONSERVATIVE_MAY_COMMIT_UNCERTAIN");
    EXPECT_TRUE(path_exists(util::join_path(journal_dir(), chained_log::kMarkerName)));

    EXPECT_EQ(code_of(journal->fence("DEADLINE")), "LOG_POISONED_NO_APPEND");
    EXPECT_EQ(journal->state().fence_reason(), "CONSERVATIVE_MAY_COMMIT_UNCERTAIN");
    EXPECT_EQ(code_of(journal->record_observation("io-1", clean_observation(open))), "OBSERVATION_STATE_INVALID");
    EXPECT_FALSE(journal->state().find_step("io-1")->may);
  }
  EXPECT_EQ(code_of(Journal::reopen(journal_dir())), "PERSISTENCE_UNCERTAIN_MARKER_PRESENT");
}

TEST_F(JournalOperations, AFailedAppendFencesAndLeavesTheEventOutOfTheState) {
  auto journal = new_journal();
  ASSERT_TRUE(journal);
  const StepRequest open = open_request(1);
  run_step(*journal, open, clean_observation(open), StepPoint::may);
  // Clears earlier injected faults so that only the write failure set up next applies.
  platform::faults::reset();
  platform::faults::fail_call(platform::FaultKind::write, 1, platform::win_error::disk_full);
  // The append is uncertain, so the journal fences and keeps the observation out of its state.
  // That in turn makes commit_receipt see an invalid state.
  EXPECT_EQ(code_of(journal->record_observation("io-1", clean_observation(open))), "STORE_WRITE_UNCERTAIN");
  EXPECT_EQ(journal->state().fence_reason(), "PERSISTENCE_OR_STATE_COMMIT_UNCERTAIN");
  EXPECT_FALSE(journal->state().find_step("io-1")->observation);
  EXPECT_EQ(code_of(journal->commit_receipt("io-1", receipt_of(open))), "RECEIPT_STATE_INVALID");
}

TEST_F(JournalOperations, PolicyRejectsFileTheirCodeOnlyWhenItIsAnIdentifier) {
  struct Case {
    std::string code;
    bool fence;
    std::string filed;
    std::optional<std::string> fence_reason;
  };
  // Each case gives the code, the fence flag, the code expected to be filed, and the expected
  // fence reason. A code with a space, an empty code, or a 129-character code is filed as
  // POLICY_REJECTED. The fence flag alone decides whether the journal fences, with the filed code
  // as the reason.
  const Case cases[] = {
      {"CONFIRMATION_MISSING", true, "CONFIRMATION_MISSING", "CONFIRMATION_MISSING"},
      {"BUDGET_INSUFFICIENT_NO_EFFECT", false, "BUDGET_INSUFFICIENT_NO_EFFECT", {}},
      {"NOT ALLOWED", false, "POLICY_REJECTED", {}},
      {"", true, "POLICY_REJECTED", "POLICY_REJECTED"},
      {std::string(129, 'C'), false, "POLICY_REJECTED", {}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Each case gets its own directory because create refuses an existing one.
    auto journal = new_journal(journal_dir(std::to_string(++index)));
    ASSERT_TRUE(journal);
    const util::Bytes step = bytes_of(open_request(1));
    const auto entry = journal->record_policy_reject("io-1", 1, step, c.code, c.fence);
    ASSERT_TRUE(entry) << code_of(entry);
    // The entry holds the SHA-256 of the step bytes, the filed code, the number passed in, and the
    // fence flag.
    EXPECT_EQ(*entry, (RejectEntry{util::sha256_hex(step), c.filed, 1, c.fence}));
    EXPECT_EQ(journal->state().fence_reason(), c.fence_reason);
  }
}

TEST_F(JournalOperations, AFenceWithAnInvalidReasonIsJournaledUnderItsReplacement) {
  {
    auto journal = new_journal();
    ASSERT_TRUE(journal);
    // The empty reason is accepted but replaced by INVALID_FENCE_REASON, both in the state and on
    // disk.
    ASSERT_TRUE(journal->fence(""));
    EXPECT_EQ(journal->state().fence_reason(), "INVALID_FENCE_REASON");
  }
  EXPECT_EQ(events_on_disk(journal_dir()), std::vector<Event>{fence_of("INVALID_FENCE_REASON")});
}

TEST_F(JournalOperations, AReopenedJournalTakesNoFurtherEventAndWritesNothing) {
  const StepRequest open = open_request(1);
  {
    auto journal = new_journal();
    ASSERT_TRUE(journal);
    run_step(*journal, open, clean_observation(open), StepPoint::intent);
  }
  // Taken before reopen so the test can show that reopen leaves the events file byte-identical.
  const util::Bytes events = read_file(util::join_path(journal_dir(), chained_log::kEventsName));
  {
    auto journal = Journal::reopen(journal_dir());
    ASSERT_TRUE(journal) << code_of(journal);
    EXPECT_TRUE(journal->reopened());
    // A reopened journal admits nothing and appends nothing. Its fence returns an error code, yet
    // the reason still shows in the in-memory state.
    EXPECT_EQ(code_of(journal->admit_step(*ParsedStep::read(bytes_of(open)))), "REOPENED_JOURNAL_NO_NEW_EFFECTS");
    EXPECT_EQ(code_of(journal->record_may("io-1")), "MAY_EXECUTION_FORBIDDEN");
    EXPECT_EQ(code_of(journal->append_event(may_of(open))), "REOPENED_JOURNAL_RETAINED_ONLY");
    EXPECT_FALSE(journal->state().find_step("io-1")->may);
    EXPECT_EQ(code_of(journal->fence("SUPERVISOR_GONE")), "REOPENED_FENCE_OBSERVATION_ONLY");
    EXPECT_EQ(journal->state().fence_reason(), "SUPERVISOR_GONE");
  }
  EXPECT_EQ(read_file(util::join_path(journal_dir(), chained_log::kEventsName)), events);
  // Exactly these four files are present; no may marker exists because the step stopped at intent.
  EXPECT_EQ(names_in(journal_dir()),
            (std::vector<std::string>{"events.log", "head-anchors.log", "initialization.json", "owner.lock"}));
}

TEST_F(JournalOperations, AJournalHasOneHolderAtATimeAndReopensToTheSameState) {
  const StepRequest open = open_request(1);
  {
    auto journal = new_journal();
    ASSERT_TRUE(journal);
    run_step(*journal, open, clean_observation(open), StepPoint::may);
    // A reopen while the creator still holds the journal fails with a sharing violation, and so
    // does a second reopen while a reopened journal is held.
    const auto second = Journal::reopen(journal_dir());
    EXPECT_EQ(code_of(second), "EXCLUSIVE_FILE_OPEN_REFUSED");
    EXPECT_EQ(second.error().os_error, platform::win_error::sharing_violation);
  }
  std::optional<JournalState> first_state;
  {
    const auto first = Journal::reopen(journal_dir());
    ASSERT_TRUE(first) << code_of(first);
    first_state = first->state();
    const auto second = Journal::reopen(journal_dir());
    EXPECT_EQ(code_of(second), "EXCLUSIVE_FILE_OPEN_REFUSED");
    EXPECT_EQ(second.error().os_error, platform::win_error::sharing_violation);
    EXPECT_FALSE(read_journal_init(journal_dir()));
  }
  // A further reopen after the holder is dropped rebuilds the same state, so reopening does not
  // change it.
  const auto again = Journal::reopen(journal_dir());
  ASSERT_TRUE(again) << code_of(again);
  EXPECT_EQ(again->state(), first_state);
}

}  // namespace
}  // namespace kestrane::journal::testing

/*
 * Checks what Journal::reopen makes of a journal directory left by an interrupted or altered step.
 * Each case builds a directory with a real journal, or straight through the log store, and drops
 * it as a process would end. It may then copy the directory with edits. reopen_and_classify
 * reduces each reopen to a Reopened value: refusal code, fence reason, status name and requery
 * kind. check_crash_points runs a table of stop points, each in its own numbered directory.
 * TamperedJournal prepares one base directory whose marker files the tamper cases remove, replace
 * or add to.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chained_log/chained_log.h"
#include "chained_log/format.h"
#include "guards/exclusive_file.h"
#include "journal/journal.h"
#include "journal_files.h"
#include "journal_samples.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "support/result_code.h"
#include "support/sweeps/fault_sweep.h"
#include "support/test_text.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::journal::testing {
namespace {

using test_support::code_of;
using test_support::read_file;

// Maps the active alternative of requery_step's outcome, by variant index, to a short name so the
// tables can compare strings. Index 0 to 4 must follow the alternative order of RequeryOutcome's
// variant. Any other index is read as util::ErrorCode, and its code text becomes the answer.
std::string requery_kind(const Journal& journal, const StepRequest& request) {
  const RequeryOutcome outcome = journal.requery_step(bytes_of(request));
  switch (outcome.value.index()) {
    case 0:
      return "complete";
    case 1:
      return "may_unknown";
    case 2:
      return "intent_only";
    case 3:
      return "rejected";
    case 4:
      return "absent";
    default:
      return std::string(std::get<util::ErrorCode>(outcome.value).code.text());
  }
}

// Every member of a folder with its bytes.
std::map<std::string, util::Bytes> contents_of(std::string_view dir) {
  // Keyed by member name, so two snapshots compare equal only when the same names hold the same
  // bytes, whatever order names_in lists them in.
  std::map<std::string, util::Bytes> contents;
  for (const std::string& name : names_in(dir)) contents[name] = read_file(util::join_path(dir, name));
  return contents;
}

// What a reopen gave: its refusal, or the reopened journal's classification.
struct Reopened {
  // Stays "OK" when the journal reopened. On a refusal it takes code_of's text, and the other
  // three fields keep their empty defaults, as table entries such as
  // {"MAY_MARKER_IDENTITY_MISMATCH", {}, "", ""} expect.
  std::string code = "OK";
  // Empty when the reopened state is not fenced; the tables write {} for that case.
  std::optional<std::string> fence_reason;
  std::string status;
  std::string requery;

  // All four fields take part, so EXPECT_EQ against a table entry fails on a change in any of
  // them.
  friend bool operator==(const Reopened&, const Reopened&) = default;
  // Used by gtest to print a failing value, with "-" standing for no fence reason.
  friend std::ostream& operator<<(std::ostream& out, const Reopened& r) {
    return out << r.code << " " << r.fence_reason.value_or("-") << " " << r.status << " " << r.requery;
  }
};

// Reopens `dir` twice, each time asking about `step`; a reopen writes
// nothing, gives the same answer twice and lets go of everything it took.
Reopened reopen_and_classify(std::string_view dir, const StepRequest& step) {
  // Taken before the first reopen, so a write by either attempt shows up in the final comparison.
  const auto before = contents_of(dir);
  std::optional<Reopened> first;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Reopened answer;
    {
      // The journal lives only inside this block, so whatever a reopen took is let go before the
      // next attempt and before the directory is read again.
      const auto journal = Journal::reopen(dir);
      if (journal) {
        answer = Reopened{"OK", journal->state().fence_reason(),
                          std::string(journal_status_name(journal->summary().status)), requery_kind(*journal, step)};
        EXPECT_TRUE(journal->reopened());
        // A reopened journal never admits execution, whatever its status or fence.
        EXPECT_FALSE(journal->summary().execution_admission_allowed);
      } else {
        // A refusal leaves fence_reason, status and requery at their defaults.
        answer.code = code_of(journal);
      }
    }
    // Only the second attempt is compared, against the first attempt's answer.
    if (first) {
      EXPECT_EQ(answer, *first) << "a second reopen answered otherwise";
    }
    first = answer;
  }
  // Compares names and bytes, so an added, removed or rewritten member all fail here.
  EXPECT_EQ(contents_of(dir), before) << "a reopen changed the journal directory";
  return *first;
}

using JournalReopen = JournalTest;

// Stops a real journal at one point of a step and reopens what it left: the
// journal is dropped there, as a process that ends; the marker point stops
// the disk right after the marker file was flushed, before its may event.
struct ReopenPoint {
  // Shown in SCOPED_TRACE so a failing point names itself.
  std::string name;
  // Drives the fresh journal up to the point being stopped at; it gets the step and observation
  // that check_crash_points was given.
  std::function<void(Journal&, const StepRequest&, const exchange::Observation&)> run;
  // What reopen_and_classify must return for the directory the run left.
  Reopened expected;
};

// Records the may of a step whose intent is already committed, with the disk failing just after
// the marker is flushed. The directory is left with a marker file that no may event backs.
void stop_after_marker_file(Journal& journal, const StepRequest& request) {
  // The marker is the next file written; its flush is the next flush after that write.
  platform::faults::reset();
  // The flush target is computed inside the hook, when the marker's write is about to happen, so
  // flushes done earlier by the journal are already counted.
  platform::faults::before_call(platform::FaultKind::write, 1, [] {
    test_support::stop_disk_after_call(platform::FaultKind::flush,
                                       platform::faults::calls(platform::FaultKind::flush) + 1);
  });
  // The stopped disk must make record_may fail.
  EXPECT_FALSE(journal.record_may(request.io_id));
  // Resets the fault state again before the caller drops the journal.
  platform::faults::reset();
}

void check_crash_points(const StepRequest& request, const exchange::Observation& observation,
                        const std::vector<ReopenPoint>& points) {
  // Numbers each point's directory, journal_dir("1"), journal_dir("2") and so on, so points never
  // share files.
  int index = 0;
  for (const ReopenPoint& point : points) {
    SCOPED_TRACE(point.name);
    const std::string dir = journal_dir(std::to_string(++index));
    {
      auto journal = new_journal(dir);
      ASSERT_TRUE(journal);
      // The journal is dropped at the end of this block, before the reopen reads the directory.
      point.run(*journal, request, observation);
    }
    EXPECT_EQ(reopen_and_classify(dir, request), point.expected);
  }
}

using Step = const StepRequest&;
using Seen = const exchange::Observation&;

// Only the marker point is refused outright. Every later point reopens UNKNOWN_FENCED: the may
// alone under RECOVERED_EFFECT_WITHOUT_DURABLE_RECEIPT, and from the unknown observation on under
// the observation's own reason. This holds even once the receipt turns the requery answer to
// complete.
TEST_F(JournalReopen, AStepStoppedAtEachDurablePointReopensAsWhatItCanProve) {
  const StepRequest open = open_request(1);
  const std::string unresolved = "RECOVERED_EFFECT_WITHOUT_DURABLE_RECEIPT";
  const std::string unknown = "ACTUAL_OUTCOME_UNKNOWN_OR_OS_ERROR";
  const std::vector<ReopenPoint> points = {
      {"after init", [](Journal&, Step, Seen) {}, {"OK", {}, "INITIALIZED_NO_EFFECT", "absent"}},
      {"after intent",
       [](Journal& j, Step r, Seen o) { run_step(j, r, o, StepPoint::intent); },
       {"OK", {}, "INTENT_COMMITTED_NO_EFFECT", "intent_only"}},
      {"after the marker file",
       [](Journal& j, Step r, Seen o) {
         // The intent goes in first, so the marker written next belongs to a step the journal
         // knows.
         run_step(j, r, o, StepPoint::intent);
         stop_after_marker_file(j, r);
       },
       {"MAY_MARKER_IDENTITY_MISMATCH", {}, "", ""}},
      {"after the may event",
       [](Journal& j, Step r, Seen o) { run_step(j, r, o, StepPoint::may); },
       {"OK", unresolved, "UNKNOWN_FENCED", "may_unknown"}},
      {"after the observation",
       [](Journal& j, Step r, Seen o) { run_step(j, r, o, StepPoint::observation); },
       {"OK", unknown, "UNKNOWN_FENCED", "may_unknown"}},
      {"after the fence",
       [](Journal& j, Step r, Seen o) { run_step(j, r, o, StepPoint::fence); },
       {"OK", unknown, "UNKNOWN_FENCED", "may_unknown"}},
      {"after the receipt",
       [](Journal& j, Step r, Seen o) { run_step(j, r, o); },
       {"OK", unknown, "UNKNOWN_FENCED", "complete"}},
  };
  // unknown_observation makes the observation itself fence, which is why the last three points
  // carry its reason.
  check_crash_points(open, unknown_observation(open), points);
}

// Only a close with a clean observation and its receipt reopens as RECEIPTS_COMMITTED with no
// fence. An open left without a close, a close stopped after its observation, and a close whose
// observation reports a native error all reopen UNKNOWN_FENCED.
TEST_F(JournalReopen, CleanStepsReopenUnfencedOnlyWhenAConfirmedCloseEndsThem) {
  const StepRequest open = open_request(1);
  const StepRequest read = read_request(2);
  const StepRequest close = close_request(3);
  // Completes sequences 1 and 2 with clean observations, so the close at sequence 3 is the next
  // intent.
  const auto open_and_read = [&](Journal& j) {
    run_step(j, open, clean_observation(open));
    run_step(j, read, clean_observation(read));
  };
  exchange::Observation close_with_error = clean_observation(close);
  // Only native_error differs from a clean observation. The close still gets its receipt, so
  // requery says complete, yet the reopen fences under no_close.
  close_with_error.native_error = 10038;
  const std::string no_close = "RECOVERED_OPERATION_WITHOUT_CONFIRMED_CLOSE";
  const std::vector<ReopenPoint> points = {
      {"after the open's receipt",
       [&](Journal& j, Step, Seen) { run_step(j, open, clean_observation(open)); },
       {"OK", no_close, "UNKNOWN_FENCED", "absent"}},
      {"after the close's observation",
       [&](Journal& j, Step r, Seen o) {
         open_and_read(j);
         run_step(j, r, o, StepPoint::observation);
       },
       {"OK", "RECOVERED_EFFECT_WITHOUT_DURABLE_RECEIPT", "UNKNOWN_FENCED", "may_unknown"}},
      {"after a close that reported a native error",
       [&](Journal& j, Step r, Seen) {
         open_and_read(j);
         run_step(j, r, close_with_error);
       },
       {"OK", no_close, "UNKNOWN_FENCED", "complete"}},
      {"after the close's receipt",
       [&](Journal& j, Step r, Seen o) {
         open_and_read(j);
         run_step(j, r, o);
       },
       {"OK", {}, "RECEIPTS_COMMITTED", "complete"}},
  };
  // Every point asks about the close. The first point never intended it, so requery answers absent
  // there.
  check_crash_points(close, clean_observation(close), points);
}

// A journal of two steps, each with its marker: the open complete, the read
// let through with nothing after its may event.
class TamperedJournal : public JournalTest {
 protected:
  // Leaves kBase with two may markers: the open's, backed by a full step, and the read's, whose
  // step has nothing after its may event.
  void SetUp() override {
    JournalTest::SetUp();
    auto journal = new_journal(kBase);
    ASSERT_TRUE(journal);
    run_step(*journal, open_, clean_observation(open_));
    run_step(*journal, read_, clean_observation(read_), StepPoint::may);
  }

  // Serializes a marker with the journal schema, the given journal id, and the request's io_id and
  // digest. Varying the id or request gives markers that parse but belong elsewhere.
  static util::Bytes marker_bytes(std::string journal_id, const StepRequest& request) {
    return serialize_may_marker_bytes(
        MayMarker{std::string(kJournalSchema), std::move(journal_id), request.io_id, request_sha256(request)});
  }

  const std::string kBase = journal_dir("base");
  const StepRequest open_ = open_request(1);
  const StepRequest read_ = read_request(2);
  // Names come from may_marker_name, the same naming the journal writes under, so edits hit the
  // files it made.
  const std::string first_ = may_marker_name(open_);
  const std::string second_ = may_marker_name(read_);
};

TEST_F(TamperedJournal, MarkersAreProvedInSequenceOrderAgainstTheirSteps) {
  // Before any tamper case, the untouched base reopens with the read left unresolved.
  EXPECT_EQ(reopen_and_classify(kBase, read_),
            (Reopened{"OK", "RECOVERED_EFFECT_WITHOUT_DURABLE_RECEIPT", "UNKNOWN_FENCED", "may_unknown"}));
  const util::Bytes first_bytes = read_file(util::join_path(kBase, first_));
  const util::Bytes second_bytes = read_file(util::join_path(kBase, second_));
  // A single byte after the serialized marker is enough for MAY_MARKER_INVALID.
  const auto with_newline = [](util::Bytes bytes) {
    bytes.push_back('\n');
    return bytes;
  };
  // Sequence 3 under an io_id no event mentions, used for a marker with no step at all.
  StepRequest unknown_step = read_request(3);
  unknown_step.io_id = "io-unknown";
  MayMarker other_schema{"kestrane-owner-journal/3", kJournalId, "io-1", request_sha256(open_)};
  // A 32-character journal id that differs from kJournalId, for markers copied from another
  // journal.
  const std::string other_journal(32, 'f');

  // Each edit names a member and either new bytes or std::nullopt, which removes it. A case lists
  // its expected refusal code.
  struct Case {
    std::string name;
    std::vector<MemberEdit> edits;
    std::string code;
  };
  // Cases come in groups. A 2,048-byte marker is read and fails to parse, while 2,049 bytes is
  // refused by the file bound first. When two markers are faulty, the one earlier in sequence
  // order decides the code. The renamed cases swap the "may-0002" prefix for "may-0003", or the 16
  // characters after the 9-character prefix for zeros. The last name is 9 + 17 + 5 = 31
  // characters, one more than a marker name has, so it is refused as an unknown member.
  const Case cases[] = {
      {"the read's marker removed", {{second_, std::nullopt}}, "PERMANENT_MAY_MARKER_MISSING"},
      {"a marker with a trailing newline", {{first_, with_newline(first_bytes)}}, "MAY_MARKER_INVALID"},
      {"a marker of 2,048 bytes is read", {{first_, util::Bytes(2'048, ' ')}}, "MAY_MARKER_INVALID"},
      {"a marker of 2,049 bytes", {{first_, util::Bytes(2'049, ' ')}}, "FILE_BOUND_OR_TYPE_INVALID"},
      {"an empty marker", {{second_, util::Bytes{}}}, "MAY_MARKER_INVALID"},
      {"a marker of an io_id with no step",
       {{may_marker_name(unknown_step), marker_bytes(kJournalId, unknown_step)}},
       "ORPHAN_CONSERVATIVE_MAY_MARKER"},
      {"a marker copied from another journal",
       {{first_, marker_bytes(other_journal, open_)}},
       "MAY_MARKER_IDENTITY_MISMATCH"},
      {"a marker of another schema",
       {{first_, serialize_may_marker_bytes(other_schema)}},
       "MAY_MARKER_IDENTITY_MISMATCH"},
      {"a marker naming another request's digest",
       {{first_, marker_bytes(kJournalId, read_)}},
       "MAY_MARKER_IDENTITY_MISMATCH"},
      {"a marker moved to another sequence",
       {{second_, std::nullopt}, {"may-0003" + second_.substr(8), second_bytes}},
       "MAY_MARKER_IDENTITY_MISMATCH"},
      {"a marker moved to another io_id digest",
       {{second_, std::nullopt}, {second_.substr(0, 9) + std::string(16, '0') + ".json", second_bytes}},
       "MAY_MARKER_IDENTITY_MISMATCH"},
      {"two faulty markers: the first decides",
       {{first_, with_newline(first_bytes)}, {second_, marker_bytes(other_journal, read_)}},
       "MAY_MARKER_INVALID"},
      {"two faulty markers, the other way round",
       {{first_, marker_bytes(other_journal, open_)}, {second_, with_newline(second_bytes)}},
       "MAY_MARKER_IDENTITY_MISMATCH"},
      {"any other file", {{"notes.txt", util::Bytes{}}}, "UNKNOWN_LOG_MEMBER"},
      {"a 31-byte marker name", {{"may-0001-" + std::string(17, '0') + ".json", util::Bytes{}}}, "UNKNOWN_LOG_MEMBER"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = journal_dir(std::to_string(++index));
    // Each case edits its own copy, so kBase stays as SetUp left it for the next case.
    copy_journal(kBase, dir, c.edits);
    // Only the code is compared: every case here expects a refusal.
    EXPECT_EQ(reopen_and_classify(dir, read_).code, c.code);
  }
}

TEST_F(TamperedJournal, AMarkerThatCannotBeOpenedOrIsALinkRefusesTheReopen) {
  const std::string marker = util::join_path(kBase, first_);
  {
    // While this exclusive handle is held, the reopen cannot open the marker and refuses. The
    // handle is released when the block ends.
    const auto held = guards::open_file_exclusive(marker, guards::ExclusiveOpen::open_existing);
    ASSERT_TRUE(held);
    EXPECT_EQ(code_of(Journal::reopen(kBase)), "EXCLUSIVE_FILE_OPEN_REFUSED");
  }
  const std::string dir = journal_dir("linked");
  // The first marker is removed from the copy and replaced by a link to the base's marker, so the
  // marker's path goes through a link.
  copy_journal(kBase, dir, {{first_, std::nullopt}});
  // REPARSE_PATH_REFUSED is the expected refusal for a marker reached through a link.
  platform::test_hooks::create_symbolic_link(util::join_path(dir, first_), marker);
  EXPECT_EQ(code_of(Journal::reopen(dir)), "REPARSE_PATH_REFUSED");
  // The refused reopen of the base let go of its log.
  EXPECT_TRUE(Journal::reopen(kBase));
}

// A policy reject takes io-1 and sequence 1 without creating a step. A marker planted for the
// open's io-1 therefore has no step to prove it.
TEST_F(TamperedJournal, AMarkerOfAStepRefusedByPolicyIsAnOrphan) {
  const std::string dir = journal_dir("rejected");
  {
    auto journal = new_journal(dir);
    ASSERT_TRUE(journal);
    // Not fenced, so the orphan marker is the only thing that can end the reopen.
    ASSERT_TRUE(journal->record_policy_reject("io-1", 1, bytes_of(open_), "BUDGET_INSUFFICIENT_NO_EFFECT", false));
  }
  test_support::make_file(util::join_path(dir, first_), marker_bytes(kJournalId, open_));
  EXPECT_EQ(reopen_and_classify(dir, open_).code, "ORPHAN_CONSERVATIVE_MAY_MARKER");
}

TEST_F(TamperedJournal, TheStoredBindingMustBeValidAndUnderItsOwnDigest) {
  // Rewrites the initialization member with any binding and digest, so the digest and the
  // binding's validity can be broken one at a time.
  const auto init_with = [](const profile::SessionBinding& binding, const std::string& digest) {
    return util::serialize_record_bytes(Init{std::string(kJournalSchema), kJournalId, JournalMeta{binding, digest}});
  };
  profile::SessionBinding edited = sample_binding();
  // Only the lease changes while the stored digest stays the sample's, giving a digest mismatch.
  edited.lease_id = "lease-0002";
  profile::SessionBinding invalid = sample_binding();
  // Stored under its own recomputed digest, so the digest check passes and the binding's own
  // validation must refuse it.
  invalid.close_reserve_ms = 24;
  const std::string init = std::string(chained_log::kInitializationName);

  copy_journal(kBase, journal_dir("edited"), {{init, init_with(edited, sample_binding_sha256())}});
  EXPECT_EQ(reopen_and_classify(journal_dir("edited"), read_).code, "INITIALIZATION_BINDING_DIGEST_MISMATCH");
  copy_journal(kBase, journal_dir("invalid"), {{init, init_with(invalid, profile::binding_sha256(invalid))}});
  EXPECT_EQ(reopen_and_classify(journal_dir("invalid"), read_).code, "INITIALIZATION_BINDING_INVALID");
}

TEST_F(JournalReopen, AnEventTheRulesRefuseEndsTheReopen) {
  const std::string dir = journal_dir();
  {
    // Written past the journal, straight through the log store.
    auto log = chained_log::create_journal_log<Event, JournalMeta>(
        dir, kJournalSchema, kJournalId, JournalMeta{sample_binding(), sample_binding_sha256()},
        kJournalRecordCapacity);
    ASSERT_TRUE(log);
    // Goes through the log store directly, so the journal's rules never see the intent followed by
    // an observation with no may.
    ASSERT_TRUE(log->append(intent_of(open_request(1))));
    ASSERT_TRUE(log->append(clean_observation_of(open_request(1))));
  }
  // Replaying these events on reopen refuses the observation, which has no may before it, and the
  // whole reopen answers REPLAY_STATE_INVALID.
  EXPECT_EQ(reopen_and_classify(dir, open_request(1)).code, "REPLAY_STATE_INVALID");
}

// The open stops at its may and is then fenced explicitly. The reopen keeps that reason instead of
// the RECOVERED_EFFECT_WITHOUT_DURABLE_RECEIPT a may alone gives.
TEST_F(JournalReopen, AFenceOfTheJournalsOwnEventsOutranksTheRecoveryFences) {
  const StepRequest open = open_request(1);
  {
    auto journal = new_journal();
    ASSERT_TRUE(journal);
    run_step(*journal, open, clean_observation(open), StepPoint::may);
    ASSERT_TRUE(journal->fence("NATIVE_STEP_UNRESOLVED"));
  }
  EXPECT_EQ(reopen_and_classify(journal_dir(), open),
            (Reopened{"OK", "NATIVE_STEP_UNRESOLVED", "UNKNOWN_FENCED", "may_unknown"}));
}

}  // namespace
}  // namespace kestrane::journal::testing

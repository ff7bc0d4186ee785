/*
 * Tests apply_disposition_at on a machine whose operation op-7f3a was left with a pending write by
 * a killed session. A valid envelope clears that write, appends one entry to the dispositions log
 * and a dispositioned record to the write registry, and leaves the operation's journal unchanged.
 * Other tests check that a disposition id is used once, that zeros left at the ends of both logs
 * are kept on a refusal and cut off by an accepted disposition, and that refusals come in a fixed
 * order without recording anything. The last test shows that, when the registry cannot be rebuilt,
 * the disposition is still recorded on its own.
 */
#include "settlement/apply_disposition.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chained_log/format.h"
#include "chained_log/segmented_queries.h"
#include "journal/journal.h"
#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "registry_test_support.h"
#include "settlement/write_settlement.h"
#include "support/fake_plc/native_peer.h"
#include "support/machines/disposition_machine.h"
#include "support/machines/drive_files.h"
#include "support/machines/log_tails.h"
#include "support/machines/private_drives.h"
#include "util/hex.h"
#include "util/json_parse.h"
#include "util/path_text.h"

namespace kestrane::settlement::testing {
namespace {

using test_support::disposition_envelope;
using test_support::disposition_envelope_hex;
using test_support::DispositionIssue;
using test_support::kDisposedOperation;

// A second disposition id. With op-7f3a it shows that an operation already disposed under one id
// refuses another id. With op-next it disposes a second operation after the first.
constexpr std::string_view kOtherDispositionId = "8d1c2b3a-4e5f-4a6b-9c7d-0e1f2a3b4c5d";
// A second operation. Registering its write shows whether the machine still fences new writes
// while op-7f3a's write is pending.
const FixtureOperation kNextWrite{"op-next", 504};

// Every entry of the consumed-dispositions log, opened with TailPolicy::refuse. An absent log
// gives an empty list. A failed open fails the test and also gives an empty list.
std::vector<localstate::DispositionEntry> disposition_entries(const localstate::DataRoots& roots) {
  std::vector<localstate::DispositionEntry> entries;
  auto log = localstate::open_native_dispositions_if_present(roots, chained_log::TailPolicy::refuse);
  EXPECT_TRUE(log) << code_of(log);
  if (log && *log) chained_log::for_each_held(**log, [&](const auto& entry) { entries.push_back(entry); });
  return entries;
}

// Raw text of the operation's events.log. The test compares it before and after applying, to show
// the journal is not written.
std::string events_of(const localstate::DataRoots& roots, const FixtureOperation& operation) {
  return test_support::read_text(
      util::join_path(localstate::operation_journal_dir(roots, operation.operation_id), "events.log"));
}

class ApplyDispositionTest : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    // The machine is emplaced after the base SetUp, so each test builds its own machine on drives
    // prepared for that test.
    machine_.emplace();
  }
  // Rebuilds drives and machine, so each row of a table test starts from the same empty state as a
  // fresh test.
  void start_over() {
    TearDown();
    SetUp();
  }

  const localstate::LocalContext& context() const { return machine_->context(); }
  const test_support::DispositionMachine& machine() const { return *machine_; }
  std::string member(std::string_view name) const { return localstate::native_member_path(context(), name); }

  // By default the valid disposition of op-7f3a, hex-encoded, applied at kTestNowMs. Tests pass an
  // issue or a time to vary one step.
  util::Result<DispositionOutcome> apply(const DispositionIssue& issue = {},
                                         std::int64_t now_unix_ms = kTestNowMs) const {
    return apply_disposition_at(context(), disposition_envelope_hex(issue), now_unix_ms);
  }
  // Records a write-may for kNextWrite. Its result code tells whether the machine's write fence is
  // still up.
  util::Result<void> register_next_write() const {
    const profile::SessionBinding binding = kNextWrite.binding();
    return record_write_may(context(), binding, profile::binding_sha256(binding),
                            std::string(test_support::kFixtureJournalId), kTestNowMs);
  }
  // Returns an empty string when the journal does not reopen, so a head can still be compared.
  std::string chain_head_of(const FixtureOperation& operation) const {
    const auto journal = journal::Journal::reopen(localstate::operation_journal_dir(context(), operation.operation_id));
    return journal ? journal->chain_head() : std::string();
  }

 private:
  std::optional<test_support::DispositionMachine> machine_;
};

TEST_F(ApplyDispositionTest, AWriteLeftPendingByAKilledSessionIsClearedAndWritesResumeOnTheMachine) {
  machine().leave_write(kDisposedOperation, JournalShape::may_only);
  // While op-7f3a's write is pending, the next write on the machine is refused with the fence
  // code.
  EXPECT_EQ(code_of(register_next_write()), "NATIVE_UNRESOLVED_WRITE_FENCE");
  const std::string events_before = events_of(context(), kDisposedOperation);
  const std::string head = chain_head_of(kDisposedOperation);
  // The registry record count before applying predicts the new record's sequence number. With N
  // records, the dispositioned record is written as N + 1, which the expected write_registry_seq
  // states.
  const std::size_t registry_before = test_support::registry_records(context()).size();

  const auto outcome = apply();
  ASSERT_TRUE(outcome) << code_of(outcome);
  const std::string envelope = disposition_envelope();
  // The digest is over the envelope text itself, not over the hex passed to apply_disposition_at.
  const std::string envelope_sha256 = util::sha256_hex(util::as_bytes(envelope));
  // The expected outcome is written as JSON text and parsed with repeated keys refused. The test
  // then compares two JSON values.
  const std::string expected =
      R"({"cleared_pending_write":true,"control_eligible":false,"device_id":"line-2.plc",)"
      R"("disposition_id":"3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f8a9b0c","dispositions_ledger_seq":1,"envelope_sha256":")" +
      envelope_sha256 +
      R"(","fence_reason_retained":"RECOVERED_EFFECT_WITHOUT_DURABLE_RECEIPT","journal_chain_head":")" + head +
      R"(","journal_modified":false,"operation_id":"op-7f3a","physical_plc_verified":false,)"
      R"("resumed_after_interruption":false,"state":"cleared","write_registry":"present","write_registry_seq":)" +
      std::to_string(registry_before + 1) + "}";
  EXPECT_EQ(outcome->to_value(), *util::parse_json_text(util::as_bytes(expected), util::RepeatedKeys::refuse));

  const auto records = test_support::registry_records(context());
  EXPECT_EQ(records.back(),
            record_of(RegistryKind::dispositioned, dir_of("op-7f3a"), {}, "3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f8a9b0c"));
  const auto entries = disposition_entries(context());
  ASSERT_EQ(entries.size(), 1u);
  const profile::SessionBinding binding = kDisposedOperation.binding();
  // The entry keeps the operation's facts together with the envelope hex, its digest and the apply
  // time in milliseconds. A later apply can therefore be matched on any of them.
  EXPECT_EQ(entries[0], (localstate::DispositionEntry{
                            "3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f8a9b0c", "op-7f3a", "line-2.plc", "plant-7",
                            dir_of("op-7f3a"), std::string(test_support::kFixtureJournalId),
                            profile::binding_sha256(binding), head, "RECOVERED_EFFECT_WITHOUT_DURABLE_RECEIPT", true,
                            disposition_envelope_hex(), envelope_sha256, static_cast<std::uint64_t>(kTestNowMs)}));
  EXPECT_EQ(events_of(context(), kDisposedOperation), events_before) << "the journal is never written";
  EXPECT_EQ(code_of(register_next_write()), "OK") << "writes resume on the machine";
}

TEST_F(ApplyDispositionTest, ADispositionIsAppliedOnce) {
  machine().leave_write(kDisposedOperation, JournalShape::fenced_write);
  ASSERT_EQ(code_of(apply()), "OK");
  // The same envelope again is refused as already consumed.
  EXPECT_EQ(code_of(apply()), "DISPOSITION_ALREADY_CONSUMED");
  // A different disposition id for an operation that is already disposed is refused as already
  // applied.
  EXPECT_EQ(code_of(apply(test_support::disposition_for("op-7f3a", kOtherDispositionId))),
            "DISPOSITION_ALREADY_APPLIED");
  DispositionIssue re_signed;
  re_signed.array_form = true;
  // The array-form envelope has other bytes and another digest but the same disposition id. It is
  // still refused as consumed, and no second entry is added.
  EXPECT_EQ(code_of(apply(re_signed)), "DISPOSITION_ALREADY_CONSUMED") << "the same id in another envelope";
  EXPECT_EQ(disposition_entries(context()).size(), 1u);
}

// The consumed dispositions and the registry each end in zeros, as a power
// cut during their next appends leaves them: a disposition refused on what
// they hold leaves every byte of both; one that goes on cuts the zeros off.
TEST_F(ApplyDispositionTest, ADispositionCutsTheTailsItsLogsEndInOnlyWhenItGoesOn) {
  machine().leave_write(kDisposedOperation, JournalShape::fenced_write);
  ASSERT_EQ(code_of(apply()), "OK");
  // A second pending write gives a later disposition, the one for op-next, something to clear.
  machine().leave_write(kNextWrite, JournalShape::fenced_write);
  const std::string dispositions = test_support::last_segment(member("dispositions"));
  const std::string registry = test_support::last_segment(member("write_registry"));
  for (const std::string& segment : {dispositions, registry}) {
    // Each log gets a run of zeros as long as its last frame, appended to the events file of its
    // last segment.
    test_support::append_zeros(segment, chained_log::kEventsName,
                               test_support::last_frame_size(segment, chained_log::kEventsName));
  }
  // Snapshots the events and anchors files of both last segments, so any byte changed by an apply
  // shows up.
  const auto files = [&] {
    std::vector<util::Bytes> all;
    for (const std::string& segment : {dispositions, registry}) {
      for (const std::string_view name : {chained_log::kEventsName, chained_log::kAnchorsName}) {
        all.push_back(test_support::read_file(util::join_path(segment, name)));
      }
    }
    return all;
  };
  const std::vector<util::Bytes> with_tails = files();

  // The refused apply leaves all four files exactly as they were, zeros included.
  EXPECT_EQ(code_of(apply()), "DISPOSITION_ALREADY_CONSUMED");
  EXPECT_EQ(files(), with_tails);
  // An accepted disposition for op-next appends to both logs despite the zeros. It adds a second
  // entry and a new dispositioned record last in the registry.
  EXPECT_EQ(code_of(apply(test_support::disposition_for("op-next", kOtherDispositionId))), "OK");
  EXPECT_EQ(disposition_entries(context()).size(), 2u);
  EXPECT_EQ(test_support::registry_records(context()).back(),
            record_of(RegistryKind::dispositioned, dir_of("op-next"), {}, std::string(kOtherDispositionId)));
}

TEST_F(ApplyDispositionTest, RefusalsComeInStepOrderAndRecordNoDisposition) {
  DispositionIssue other_site;
  other_site.payload.site_id = "plant-8";
  DispositionIssue other_device;
  other_device.payload.device_id = "line-3.plc";
  // Holds the child process that owns op-7f3a's endpoint in the live-operation row. It is reset
  // after each row, so the next row starts without it.
  std::optional<platform::test_hooks::ChildProcess> session;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string hex;
    std::int64_t now_unix_ms;
    std::string code;
  };
  const auto leave = [&] { machine().leave_write(kDisposedOperation, JournalShape::may_only); };
  // Hex is checked first: empty input, odd length or an upper-case digit is refused. 16,384
  // characters (8,192 bytes) reach the verifier, and one or two characters more do not. The clock
  // may be up to 605,000 ms behind the newest time on record, and 605,001 ms is refused. Site,
  // device, operation and liveness come next. The other-site row leaves no write at all, so the
  // site is checked before the operation is looked up.
  const std::vector<Case> cases = {
      {"empty hex", leave, "", kTestNowMs, "DISPOSITION_ENVELOPE_HEX"},
      {"odd hex", leave, "abc", kTestNowMs, "DISPOSITION_ENVELOPE_HEX"},
      {"an upper-case digit", leave, "7B" + disposition_envelope_hex().substr(2), kTestNowMs,
       "DISPOSITION_ENVELOPE_HEX"},
      {"16,386 characters", leave, std::string(16'386, 'a'), kTestNowMs, "DISPOSITION_ENVELOPE_HEX"},
      {"16,385 characters", leave, std::string(16'385, 'a'), kTestNowMs, "DISPOSITION_ENVELOPE_HEX"},
      {"16,384 characters reach the verifier", leave, std::string(16'384, 'a'), kTestNowMs,
       "DISPOSITION_ENVELOPE_INVALID"},
      {"the clock 605,000 ms behind the highwater passes to the verifier", leave, disposition_envelope_hex(),
       kTestNowMs - 605'000, "DISPOSITION_EXPIRED_OR_NOT_YET_VALID"},
      {"the clock 605,001 ms behind the highwater", leave, disposition_envelope_hex(), kTestNowMs - 605'001,
       "NATIVE_CLOCK_BEHIND_HIGHWATER"},
      {"a registry record 605,001 ms ahead of the clock",
       [&] {
         leave();
         // A record dated kTestNowMs + 605,001 puts the highwater 605,001 ms ahead of a clock at
         // kTestNowMs. That is one millisecond past what is allowed.
         ASSERT_TRUE(record_clean(context(), "op-other", kTestNowMs + 605'001));
       },
       disposition_envelope_hex(), kTestNowMs, "NATIVE_CLOCK_BEHIND_HIGHWATER"},
      {"another site", [] {}, disposition_envelope_hex(other_site), kTestNowMs, "DISPOSITION_SITE_NOT_LOCAL_SITE"},
      {"another device", leave, disposition_envelope_hex(other_device), kTestNowMs,
       "DISPOSITION_DEVICE_OR_SITE_MISMATCH"},
      {"an operation unknown here", leave,
       disposition_envelope_hex(test_support::disposition_for("op-unknown", kOtherDispositionId)), kTestNowMs,
       "DISPOSITION_OPERATION_UNKNOWN_TO_NATIVE"},
      {"a live operation",
       [&] {
         leave();
         auto peer = test_support::hold_endpoint(kDisposedOperation.binding().endpoint.ipv4, kDisposedOperation.port);
         ASSERT_TRUE(peer);
         session.emplace(std::move(*peer));
       },
       disposition_envelope_hex(), kTestNowMs, "DISPOSITION_OPERATION_LIVE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    c.arrange();
    // The registry's existence is noted after arranging, so a refusal is shown neither to create
    // the registry nor to remove it.
    const bool had_registry = test_support::path_exists(member("write_registry"));
    EXPECT_EQ(code_of(apply_disposition_at(context(), c.hex, c.now_unix_ms)), c.code);
    EXPECT_TRUE(disposition_entries(context()).empty());
    EXPECT_EQ(test_support::path_exists(member("write_registry")), had_registry)
        << "refused before the registry is opened, or with it unchanged";
    session.reset();
  }
}

TEST_F(ApplyDispositionTest, WithTooManyUnresolvedJournalsTheDispositionIsRecordedWithoutTheRegistry) {
  test_support::write_operation_journal(context(), kDisposedOperation, JournalShape::fenced_write);
  // 128 folders whose events.log holds only a few text bytes. The registry cannot be rebuilt from
  // them, and it has not been written yet because the journal was written directly.
  for (int n = 0; n < 128; ++n) {
    const std::string dir = localstate::operation_journal_dir(context(), "unreadable-" + std::to_string(n));
    test_support::make_folder(dir);
    test_support::make_file(util::join_path(dir, "events.log"), "torn");
  }
  const auto outcome = apply();
  ASSERT_TRUE(outcome) << code_of(outcome);
  EXPECT_FALSE(outcome->cleared_pending_write);
  // With the rebuild deferred, no pending write is cleared and no registry sequence number exists.
  // The printed outcome says why and gives a null sequence.
  EXPECT_FALSE(outcome->write_registry_seq);
  const util::JsonValue printed = outcome->to_value();
  EXPECT_EQ(*printed.find("write_registry"), util::JsonValue("rebuild_deferred_too_many"));
  EXPECT_TRUE(printed.find("write_registry_seq")->is_null());
  EXPECT_FALSE(test_support::path_exists(member("write_registry")));
  ASSERT_EQ(disposition_entries(context()).size(), 1u);
  // The recorded entry also says the pending write was not cleared.
  EXPECT_FALSE(disposition_entries(context())[0].cleared_pending_write);
}

}  // namespace
}  // namespace kestrane::settlement::testing

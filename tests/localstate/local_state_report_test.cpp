/*
 * Tests the read-only reports of local state and of the write registry. Each test arranges a data
 * root through the fixture's root, then calls report_local_state or report_write_registry. It
 * compares the JSON against expected text that is parsed with repeated keys refused, and checks
 * the exact printed form where order matters. The tests also check that a report creates, appends
 * and cuts nothing. They show that each top-level member is read on its own, so a part that cannot
 * be read becomes an error object in that member alone. A write registry held by another open is
 * the exception: its whole report becomes one error object.
 */
#include "localstate/local_state_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chained_log/segmented_queries.h"
#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "localstate/policy_loading.h"
#include "localstate/write_registry.h"
#include "native_test_support.h"
#include "platform/test_hooks.h"
#include "profile/profile_pins.h"
#include "support/machines/drive_tree.h"
#include "support/machines/registry_fixtures.h"
#include "support/signers/trust_signer.h"
#include "util/hex.h"
#include "util/json_parse.h"
#include "util/json_writer.h"
#include "util/path_text.h"

namespace kestrane::localstate::testing {
namespace {

using test_support::kTestNowMs;

// Refusing repeated keys makes an expected string with a duplicated member fail here instead of
// quietly keeping one value. On failure a test failure is recorded and a default value is
// returned, so the comparison that follows fails rather than dereferencing an empty result.
util::JsonValue parsed(const std::string& text) {
  auto value = util::parse_json_text(util::as_bytes(text), util::RepeatedKeys::refuse);
  if (!value) ADD_FAILURE() << "not JSON: " << text;
  return value ? *value : util::JsonValue();
}

// Used both in failure messages and to check the exact compact form, since equality of parsed
// values ignores member order and spacing.
std::string text_of(const util::JsonValue& value) {
  const util::Bytes bytes = util::serialize_json_value_bytes(value);
  return std::string(bytes.begin(), bytes.end());
}

// Expected head text for a ledger still at seq 0, as the fresh-machine report shows it.
std::string zero_head() { return std::string(64, '0'); }

// Both report helpers default to kTestNowMs. The trust chain's expiry check depends on this time,
// as the expired case below shows.
class LocalStateReport : public DataRootTest {
 protected:
  util::JsonValue report(std::int64_t now_unix_ms = kTestNowMs) const {
    return report_local_state(context(), now_unix_ms);
  }
  // Returns a reference to the fixture's own null value on a missing key, so the reference stays
  // valid and the caller's comparison still runs and fails with the key named.
  const util::JsonValue& member_of(const util::JsonValue& report, std::string_view key) const {
    const util::JsonValue* value = report.find(key);
    if (value == nullptr) {
      ADD_FAILURE() << "no member " << key;
      return null_;
    }
    return *value;
  }
  // The installed chain's policy digest. It stays the expected sha256 even after an update is
  // applied, as the accepted-update test shows.
  std::string trust_sha256() const { return root().load_policies().trust.chain.policy.policy_sha256; }

 private:
  util::JsonValue null_;
};

TEST_F(LocalStateReport, AFreshMachineShowsItsInstalledPoliciesAndEmptyLogsAndCreatesNothing) {
  const std::string expected =
      R"({"control_eligible":false,"flavour":"product","ledger_head":{"head":")" + zero_head() +
      R"(","seq":0},"physical_plc_verified":false,"profile":{"family":"kestrane-mx-profile","sha256":")" +
      std::string(profile::EXPECTED_PROFILE_SHA256) +
      R"(","version":1},"schema":"kestrane-owner-local-state/1","site_policy":{"revision":1,"sha256":")" +
      sha256_of(test_support::site_files(1).policy) +
      R"(","writes_enabled":true},"trust_policy":{"installed_seq":1,"seq":1,"sha256":")" + trust_sha256() +
      R"(","update_lines_applied":0,"updates_sha256":null},"trust_update_last_rejection":null})";
  const util::JsonValue document = report();
  EXPECT_EQ(document, parsed(expected)) << text_of(document);
  EXPECT_EQ(text_of(document), expected) << "members print in byte order, compactly";
  // Even the empty logs the report describes must not be created by reading them.
  EXPECT_TRUE(folder_members(context().native).empty()) << "the report creates nothing";
}

// The trust update carries only the third line of a three-policy chain, so it skips a seq and is
// refused as not a continuation.
TEST_F(LocalStateReport, AfterOperationsTheLedgerHeadAndTheLastRejectionAreShownAndNothingIsRecorded) {
  root().native_state();
  root().consume(1, 3, static_cast<std::uint64_t>(kTestNowMs));
  const std::vector<std::string> lines = test_support::trust_lines(test_support::chain_policies(3));
  const std::string skipping_update = test_support::chain_file({lines[2]});
  root().place_trust_update(skipping_update);
  // The refusal is recorded five milliseconds before the report's time, so the recorded_unix_ms in
  // the expected rejection proves the report shows the stored time and not its own.
  ASSERT_FALSE(load_trust_policy_with_updates(context(), kTestNowMs - 5, true)) << "records the refusal";
  // Snapshots taken before the report; the assertions at the end show the report added no member,
  // no event and no highwater record.
  const std::vector<std::string> members_before = folder_members(context().native);
  const auto highwater_before = highwater_records(context());

  const util::JsonValue document = report();

  // Opening with refuse succeeds after the report, which shows the report did not keep the ledger
  // held.
  auto ledger = open_native_ledger(context(), chained_log::TailPolicy::refuse);
  ASSERT_TRUE(ledger) << ledger.error().code;
  const chained_log::LogHead head = chained_log::log_head(*ledger);
  EXPECT_EQ(head.seq, 3u);
  EXPECT_EQ(member_of(document, "ledger_head"), log_head_value(head));
  const std::string rejection = R"({"code":"TRUST_UPDATE_NOT_A_CONTINUATION","installed_seq":1,"outcome":"rejected",)"
                                R"("recorded_unix_ms":)" +
                                std::to_string(kTestNowMs - 5) + R"(,"updates_sha256":")" + sha256_of(skipping_update) +
                                R"("})";
  EXPECT_EQ(member_of(document, "trust_update_last_rejection"), parsed(rejection));
  // The trust_policy member is an error while the rejection member is still shown, because the
  // placed update is refused on every load.
  EXPECT_EQ(member_of(document, "trust_policy"), parsed(R"({"error":"TRUST_UPDATE_REJECTED"})"));
  EXPECT_EQ(trust_events(context()).size(), 1u) << "the report records no rejection";
  EXPECT_EQ(highwater_records(context()), highwater_before) << "the report appends no highwater record";
  EXPECT_EQ(folder_members(context().native), members_before);
}

// A ledger left with the first bytes of an event frame that a killed
// process never anchored: the report, a reader, shows the open's code and
// cuts nothing off; the next session open, a writer, does.
TEST_F(LocalStateReport, ALogWithAnUnfinishedAppendIsReportedAsItStandsAndLeftForTheNextWriter) {
  root().native_state();
  const std::string events = util::join_path(util::join_path(member("ledger"), "seg-00000001"), "events.log");
  // Two bytes appended to the first segment's events file, short of a whole frame.
  const util::Bytes length_cut_short{0x00, 0x00};
  platform::test_hooks::append_ignoring_share_mode(events, length_cut_short);
  // A full tree snapshot, so even a truncation of the torn bytes by the report would be caught.
  const test_support::Tree before = test_support::tree_of(context().native);

  const util::JsonValue document = report();
  EXPECT_EQ(member_of(document, "ledger_head"), parsed(R"({"error":"TORN_OR_EXCESS_RECORDS"})")) << text_of(document);
  EXPECT_EQ(test_support::tree_of(context().native), before) << "the report changed the machine's state";

  // This load, a writer, deals with the torn tail; after it the ledger head reads without an
  // error.
  root().native_state();
  EXPECT_EQ(member_of(report(), "ledger_head").find("error"), nullptr);
}

// With a two-policy chain and an update holding only its second line, seq moves to 2 while
// installed_seq stays 1 and the sha256 remains the installed policy's digest.
TEST_F(LocalStateReport, AnAcceptedUpdateIsShownWithItsDigestAndLineCount) {
  const std::vector<std::string> lines = test_support::trust_lines(test_support::chain_policies(2));
  const std::string update = test_support::chain_file({lines[1]});
  root().place_trust_update(update);
  const util::JsonValue document = report();
  EXPECT_EQ(member_of(document, "trust_policy"),
            parsed(R"({"installed_seq":1,"seq":2,"sha256":")" + trust_sha256() +
                   R"(","update_lines_applied":1,"updates_sha256":")" + sha256_of(update) + R"("})"));
}

TEST_F(LocalStateReport, OnePartThatCannotBeReadLeavesTheOthersAsTheyAre) {
  root().native_state();
  const util::JsonValue intact = report();

  // At the second the installed chain ends.
  const util::JsonValue expired = report(static_cast<std::int64_t>(test_support::kTestNotAfterUnix) * 1000);
  EXPECT_EQ(member_of(expired, "trust_policy"), parsed(R"({"error":"TRUST_POLICY_EXPIRED"})"));
  for (const char* key : {"site_policy", "ledger_head", "trust_update_last_rejection", "profile"}) {
    EXPECT_EQ(member_of(expired, key), member_of(intact, key)) << key;
  }

  {
    // While this open holds the ledger, the report's own open fails with MACHINE_LOCK_BUSY in
    // ledger_head only. The three other members compared stay as in the intact report.
    auto held = open_native_ledger(context(), chained_log::TailPolicy::refuse);
    ASSERT_TRUE(held) << held.error().code;
    const util::JsonValue busy = report();
    EXPECT_EQ(member_of(busy, "ledger_head"), parsed(R"({"error":"MACHINE_LOCK_BUSY"})"));
    for (const char* key : {"site_policy", "trust_policy", "trust_update_last_rejection"}) {
      EXPECT_EQ(member_of(busy, key), member_of(intact, key)) << key;
    }
  }

  // A plain file where the trust events log belongs makes both the rejection member and
  // ledger_head errors, while the policies read as before.
  make_file(member("trust_events"), "");
  const util::JsonValue not_a_folder = report();
  EXPECT_NE(member_of(not_a_folder, "trust_update_last_rejection").find("error"), nullptr);
  EXPECT_NE(member_of(not_a_folder, "ledger_head").find("error"), nullptr) << "every member of native is checked";
  for (const char* key : {"site_policy", "trust_policy"}) {
    EXPECT_EQ(member_of(not_a_folder, key), member_of(intact, key)) << key;
  }
}

TEST_F(LocalStateReport, AnEmptyTrustEventsLogIsNoRejectionAndAnEmptyAllowlistNoWrites) {
  // An empty trust events log exists, yet the rejection member must be null, the same as when no
  // log exists.
  ASSERT_TRUE(open_or_create_native_trust_events(context()));
  auto history = test_support::site_policy_history(1);
  // The allow list is emptied and the allowlist sealed again before installing, so writes_enabled
  // turns false.
  history[0].write_allowlist.allow.clear();
  test_support::seal_allowlist(history[0]);
  root().install_site(test_support::site_files_of(history));
  const util::JsonValue document = report();
  EXPECT_TRUE(member_of(document, "trust_update_last_rejection").is_null());
  const util::JsonValue* writes_enabled = member_of(document, "site_policy").find("writes_enabled");
  ASSERT_NE(writes_enabled, nullptr);
  EXPECT_EQ(*writes_enabled, util::JsonValue(false));
}

// The head of a log opened just for it; the log is closed again.
template <typename Log>
chained_log::LogHead head_of(const util::Result<Log>& log) {
  // A failed open records its code and yields a default head, so the expected text then mismatches
  // visibly instead of crashing.
  if (!log) {
    ADD_FAILURE() << log.error().code;
    return {};
  }
  return chained_log::log_head(*log);
}

// recovery() reads the registry report. registry() opens the registry for writing at kTestNowMs.
// pending() builds a pending write for an operation id with a session binding on port 503 and
// origin write_may.
class WriteRegistryReport : public LocalStateReport {
 protected:
  util::JsonValue recovery() const { return report_write_registry(context()); }
  WriteRegistryLog registry() const {
    auto opened = open_write_registry(context(), kTestNowMs);
    if (!opened) ADD_FAILURE() << opened.error().code;
    return std::move(*opened);
  }
  static PendingWrite pending(std::string_view operation_id) {
    const profile::SessionBinding binding = test_support::write_binding_for(std::string(operation_id), 503);
    return make_pending_write(short_digest_id(operation_id), binding, profile::binding_sha256(binding),
                              std::string(test_support::kFixtureJournalId), PendingOrigin::write_may, kTestNowMs);
  }
};

// Without a registry every member is null and the state is absent; the report must not create the
// registry folder.
TEST_F(WriteRegistryReport, WithoutARegistryOrWithAnEmptyOneItIsAbsentAndNothingIsCreated) {
  const util::JsonValue absent = parsed(
      R"({"dispositions_head":null,"pending_writes":null,"unresolved_write_count":null,"write_registry":"absent"})");
  EXPECT_EQ(recovery(), absent);
  EXPECT_TRUE(folder_members(context().native).empty());

  // Created with no initial record; the report still calls it absent.
  ASSERT_TRUE(WriteRegistryLog::create_atomically(member("write_registry"), kWriteRegistrySchema, std::nullopt));
  EXPECT_EQ(recovery(), absent) << "a registry without a record is absent, not present with none";
}

TEST_F(WriteRegistryReport, ThePendingWritesOfTheLastRecordAreShownWithTheDispositionsThatNameThem) {
  const PendingWrite first = pending("op-first");
  const PendingWrite second = pending("op-second");
  {
    auto log = registry();
    // Two records; only the second, the last, is reported, so its two entries give
    // unresolved_write_count 2.
    ASSERT_TRUE(log.append(RegistryRecord{RegistryKind::write_may, first.journal_dir, std::nullopt, 1, {first}}));
    // The second entry is rebuilt as unreadable for the second write's journal folder, with 3 as
    // its since time, which is why most of its fields print as null.
    ASSERT_TRUE(log.append(RegistryRecord{
        RegistryKind::rebuilt, "", std::nullopt, 2, {first, make_unreadable_pending_write(second.journal_dir, 3)}}));
  }
  const util::JsonValue without_dispositions = recovery();
  // No dispositions log exists yet, so its head is null.
  EXPECT_EQ(without_dispositions.find("dispositions_head")->is_null(), true);
  EXPECT_EQ(*without_dispositions.find("unresolved_write_count"), util::JsonValue(2u));

  // A disposition naming the second write's journal folder. It is shown as that entry's
  // interrupted_disposition_id, while the first entry has none and stays null.
  DispositionEntry recorded;
  recorded.disposition_id = "3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f8a9b0c";
  recorded.journal_dir = second.journal_dir;
  {
    auto dispositions = open_or_create_native_dispositions(context());
    ASSERT_TRUE(dispositions);
    ASSERT_TRUE(dispositions->append(recorded));
  }
  // Heads are read after every append, each through a log opened and closed by head_of, so they
  // match what the report sees.
  const chained_log::LogHead registry_head =
      head_of(open_native_write_registry(context(), chained_log::TailPolicy::refuse));
  const chained_log::LogHead dispositions_head = head_of(open_or_create_native_dispositions(context()));
  const std::string first_entry =
      R"({"binding_sha256":")" + *first.binding_sha256 +
      R"(","device_id":"line-2.plc","endpoint_ipv4":"10.20.0.5",)"
      R"("endpoint_port":503,"interrupted_disposition_id":null,"journal_dir":")" +
      first.journal_dir +
      R"(","journal_id":"0123456789abcdef0123456789abcdef","operation_id":"op-first","origin":"write_may",)"
      R"("since_unix_ms":)" +
      std::to_string(kTestNowMs) + R"(,"site_id":"plant-7"})";
  const std::string second_entry =
      R"({"binding_sha256":null,"device_id":null,"endpoint_ipv4":null,"endpoint_port":null,)"
      R"("interrupted_disposition_id":"3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f8a9b0c","journal_dir":")" +
      second.journal_dir +
      R"(","journal_id":null,"operation_id":null,"origin":"rebuilt_unreadable","since_unix_ms":3,"site_id":null})";
  // registry_head appears only when the registry is present; the absent form has no such member.
  const std::string expected = R"({"dispositions_head":)" + text_of(log_head_value(dispositions_head)) +
                               R"(,"pending_writes":[)" + first_entry + "," + second_entry + R"(],"registry_head":)" +
                               text_of(log_head_value(registry_head)) +
                               R"(,"unresolved_write_count":2,"write_registry":"present"})";
  EXPECT_EQ(recovery(), parsed(expected)) << text_of(recovery());
}

TEST_F(WriteRegistryReport, ARegistryHeldElsewhereIsAnErrorPartAndAnEmptyListIsPresent) {
  {
    auto log = registry();
    // While the registry is held, the whole report is one error object and not a per-member error.
    const util::JsonValue busy = recovery();
    EXPECT_EQ(busy, parsed(R"({"error":"MACHINE_LOCK_BUSY"})"));
  }
  // After the open above is released, the registry is present at seq 1 with no pending writes, so
  // that open left one record with an empty list.
  const util::JsonValue present = recovery();
  EXPECT_EQ(*present.find("write_registry"), util::JsonValue("present"));
  EXPECT_EQ(*present.find("unresolved_write_count"), util::JsonValue(0u));
  EXPECT_EQ(*present.find("pending_writes"), util::JsonValue(util::JsonArray{}));
  EXPECT_EQ(present.find("registry_head")->find("seq")->as_u64(), 1u);
}

}  // namespace
}  // namespace kestrane::localstate::testing

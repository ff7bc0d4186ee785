/*
 * Tests the native chained logs of local state: the exact JSON each record type is stored as, the
 * largest anchor frame each log schema can leave, and how logs that may be absent are opened or
 * refused. They also cover what the ledger and disposition lookups return once older segments are
 * no longer held. Logs written inside an inner block go out of scope before the next open, so the
 * later checks run against what the log reads back from disk.
 */
#include "localstate/native_logs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "chained_log/format.h"
#include "chained_log/log_lock.h"
#include "chained_log/unacknowledged_tail.h"
#include "localstate/native_queries.h"
#include "native_test_support.h"
#include "support/test_text.h"

namespace kestrane::localstate::testing {
namespace {

using test_support::ledger_entry;
using test_support::text_of;

// Adds nothing to DataRootTest, whose SetUp gives each test a new DataRoot with its own native
// folder.
class NativeLogs : public DataRootTest {};

// A disposition as a writer that leaves the unknown journal out, rather than writing null, would store it.
struct DispositionWithoutJournalId {
  // The same fields in the same order as DispositionEntry, except that journal_id is missing.
  std::string disposition_id, operation_id, device_id, site_id, journal_dir;
  std::optional<std::string> binding_sha256, journal_chain_head, fence_reason;
  bool cleared_pending_write = false;
  std::string envelope_hex, envelope_sha256;
  std::uint64_t consumed_unix_ms = 0;

  // The tuple order is the key order on disk, so records of this type differ from DispositionEntry
  // only in lacking the journal_id key after journal_dir.
  static constexpr auto json_fields() {
    using R = DispositionWithoutJournalId;
    return std::tuple{util::json_field("disposition_id", &R::disposition_id),
                      util::json_field("operation_id", &R::operation_id),
                      util::json_field("device_id", &R::device_id),
                      util::json_field("site_id", &R::site_id),
                      util::json_field("journal_dir", &R::journal_dir),
                      util::json_field("binding_sha256", &R::binding_sha256),
                      util::json_field("journal_chain_head", &R::journal_chain_head),
                      util::json_field("fence_reason", &R::fence_reason),
                      util::json_field("cleared_pending_write", &R::cleared_pending_write),
                      util::json_field("envelope_hex", &R::envelope_hex),
                      util::json_field("envelope_sha256", &R::envelope_sha256),
                      util::json_field("consumed_unix_ms", &R::consumed_unix_ms)};
  }
};

TEST(NativeRecords, AreStoredWithTheirKeysInDeclarationOrderAndAbsentValuesAsNull) {
  // Strings are quoted, numbers such as 7 are not, and the keys follow the aggregate's member
  // order.
  EXPECT_EQ(text_of(util::serialize_record_bytes(LedgerEntry{"c", "o", "b", "j", 7, "10.0.0.1:502"})),
            R"({"confirmation_id":"c","operation_id":"o","binding_sha256":"b","journal_id":"j",)"
            R"("consumed_unix_ms":7,"endpoint":"10.0.0.1:502"})");
  EXPECT_EQ(text_of(util::serialize_record_bytes(HighwaterRecord{3, "s", 2, "t", 1, "h", 9})),
            R"({"site_policy_revision":3,"site_policy_sha256":"s","trust_policy_seq":2,)"
            R"("trust_policy_sha256":"t","ledger_seq":1,"ledger_head":"h","recorded_unix_ms":9})");
  EXPECT_EQ(text_of(util::serialize_record_bytes(TrustEvent{"rejected", "X", 4, "none", 5})),
            R"({"outcome":"rejected","code":"X","installed_seq":4,"updates_sha256":"none","recorded_unix_ms":5})");
  // The helper leaves four optionals empty; setting journal_id here shows that the three still
  // empty ones are written as null, never left out.
  DispositionEntry entry = disposition(1, "d", 6);
  entry.journal_id = "j";
  EXPECT_EQ(text_of(util::serialize_record_bytes(entry)),
            R"({"disposition_id":"disposition-1","operation_id":"operation-1","device_id":"line-2.plc",)"
            R"("site_id":"plant-7","journal_dir":"d","journal_id":"j","binding_sha256":null,)"
            R"("journal_chain_head":null,"fence_reason":null,"cleared_pending_write":false,"envelope_hex":"00",)"
            R"("envelope_sha256":")" +
                std::string(64, 'e') + R"(","consumed_unix_ms":6})");
}

// The most one append may leave of an anchor frame, which bounds the tail a
// writer cuts: from the shortest schema name to the longest.
TEST(NativeRecords, TheLargestAnchorFrameOfAMachineLogIs323To336Bytes) {
  // One value per native schema, each computed at the full segment capacity.
  std::vector<std::uint64_t> largest;
  for (const std::string_view schema :
       {kLedgerSchema, kHighwaterSchema, kTrustEventsSchema, kDispositionsSchema, kWriteRegistrySchema}) {
    largest.push_back(chained_log::largest_anchor_frame(schema, chained_log::kSegmentCapacity));
  }
  // Only the extremes are pinned, so any schema whose largest frame falls outside 323 to 336 bytes
  // fails here.
  EXPECT_EQ(*std::min_element(largest.begin(), largest.end()), 323U);
  EXPECT_EQ(*std::max_element(largest.begin(), largest.end()), 336U);
}

TEST_F(NativeLogs, LogsThatMayBeAbsentAreOpenedOnlyWhenPresent) {
  // The outer result carries errors and the inner value says whether the log exists; an absent log
  // is no error.
  const auto absent = open_native_dispositions_if_present(context(), chained_log::TailPolicy::refuse);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // Looking for an absent log must not create it or anything else.
  EXPECT_TRUE(folder_members(context().native).empty());

  ASSERT_TRUE(open_or_create_native_dispositions(context()));
  const auto present = open_native_dispositions_if_present(context(), chained_log::TailPolicy::refuse);
  ASSERT_TRUE(present);
  EXPECT_TRUE(*present);
  EXPECT_EQ(folder_members(context().native), std::vector<std::string>{"dispositions"});

  // A plain file where the log folder belongs is an error for both opening and creating, not
  // treated as an absent log.
  make_file(member("trust_events"), "");
  EXPECT_EQ(code_of(open_native_trust_events_if_present(context(), chained_log::TailPolicy::refuse)),
            "SEGMENTED_LOG_NOT_DIRECTORY");
  EXPECT_EQ(code_of(open_or_create_native_trust_events(context())), "SEGMENTED_LOG_NOT_DIRECTORY");
}

TEST_F(NativeLogs, ARecordStoredInAnotherFormMakesItsLogRefuseToOpen) {
  {
    // Writes under the real dispositions schema and folder, but with records lacking journal_id.
    auto log = chained_log::SegmentedLog<DispositionWithoutJournalId>::create(
        member("dispositions"), kDispositionsSchema, chained_log::kLogLockTimeout);
    ASSERT_TRUE(log);
    DispositionWithoutJournalId stored;
    stored.disposition_id = "d";
    stored.journal_dir = "j";
    ASSERT_TRUE(log->append(stored));
  }
  // Opening as DispositionEntry rejects the whole log rather than reading the missing key as null.
  EXPECT_EQ(code_of(open_native_dispositions_if_present(context(), chained_log::TailPolicy::refuse)),
            "EVENT_RECORD_INVALID");
}

// Appends entries `first` to `last`, each consumed at `consumed_unix_ms`.
void consume(LedgerLog& ledger, std::uint64_t first, std::uint64_t last, std::uint64_t consumed_unix_ms) {
  // ASSERT_TRUE only returns from this helper, so the calling test goes on after a failed append.
  for (std::uint64_t n = first; n <= last; ++n) ASSERT_TRUE(ledger.append(ledger_entry(n, consumed_unix_ms)));
}

TEST_F(NativeLogs, LedgerQueriesSeeOnlyTheTwoSegmentsHeld) {
  {
    auto ledger = create_native_ledger(context());
    ASSERT_TRUE(ledger);
    // An empty ledger gives 0 for the newest consumption and the window count, and no match for
    // any lookup.
    EXPECT_EQ(max_ledger_consumed_unix_ms(*ledger), 0u);
    EXPECT_EQ(count_in_ledger_window(*ledger, 0), 0u);
    EXPECT_EQ(find_ledger_entry(*ledger, "confirmation-1"), nullptr);
    // 2500 entries in all; the first 1000 carry the highest time, 9000.
    consume(*ledger, 1, 1000, 9000);
    consume(*ledger, 1001, 2000, 1000);
    consume(*ledger, 2001, 2500, 3000);
  }
  auto ledger = open_native_ledger(context(), chained_log::TailPolicy::refuse);
  ASSERT_TRUE(ledger);
  // Only entries 1001 to 2500 are held after reopening, so the window counts 1500 and the newest
  // time is 3000, not 9000.
  EXPECT_EQ(count_in_ledger_window(*ledger, 0), 1500u);
  EXPECT_EQ(max_ledger_consumed_unix_ms(*ledger), 3000u);
  // Entry 1000 lay in a segment that is no longer held.
  EXPECT_EQ(find_ledger_entry(*ledger, "confirmation-1000"), nullptr);
  ASSERT_NE(find_ledger_entry(*ledger, "confirmation-1001"), nullptr);
  EXPECT_EQ(*find_ledger_entry(*ledger, "confirmation-2500"), ledger_entry(2500, 3000));
  EXPECT_EQ(find_ledger_entry(*ledger, "confirmation-250"), nullptr) << "no prefix or partial match";

  ASSERT_TRUE(ledger->append(ledger_entry(2501, 3001)));
  // The window counts entries at or after the threshold: 3001 counts only entry 2501, and 3000
  // counts 2001 to 2501, which is 501.
  EXPECT_EQ(count_in_ledger_window(*ledger, 3001), 1u) << "an entry at the threshold counts";
  EXPECT_EQ(count_in_ledger_window(*ledger, 3002), 0u);
  EXPECT_EQ(count_in_ledger_window(*ledger, 3000), 501u);
  EXPECT_EQ(max_ledger_consumed_unix_ms(*ledger), 3001u);
}

TEST_F(NativeLogs, DispositionLookupsGiveTheOldestRecordHeld) {
  auto dispositions = open_or_create_native_dispositions(context());
  ASSERT_TRUE(dispositions);
  EXPECT_EQ(max_disposition_consumed_unix_ms(*dispositions), 0u);
  EXPECT_EQ(find_disposition_by_id(*dispositions, "disposition-1"), nullptr);
  for (std::uint64_t n = 1; n <= 1001; ++n) {
    // Entries 1 and 1001 share one journal folder; every other entry has its own.
    const std::string journal = n == 1 || n == 1001 ? "journal-twice" : "journal-" + std::to_string(n);
    ASSERT_TRUE(dispositions->append(disposition(n, journal, 100 + n)));
  }
  ASSERT_TRUE(dispositions->previous());
  // Two records match this folder, and the lookup returns the older one, disposition-1.
  const DispositionEntry* found = find_disposition_by_journal_dir(*dispositions, "journal-twice");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->disposition_id, "disposition-1");
  ASSERT_NE(find_disposition_by_id(*dispositions, "disposition-1001"), nullptr);
  EXPECT_EQ(find_disposition_by_id(*dispositions, "disposition-1001")->journal_dir, "journal-twice");
  // No entry was written with journal-1002, since the loop stops at 1001.
  EXPECT_EQ(find_disposition_by_journal_dir(*dispositions, "journal-1002"), nullptr);
  // The newest consumption is 100 + 1001 = 1101.
  EXPECT_EQ(max_disposition_consumed_unix_ms(*dispositions), 1101u);
}

}  // namespace
}  // namespace kestrane::localstate::testing

/*
 * Shared helpers for the localstate tests: fixture setup, sorted folder listings, reading back
 * every held record of the highwater and trust-event logs, setting a path's owner and access list,
 * placing trust updates, emptying native and building disposition entries. The readers probe a
 * member first, so an absent log gives an empty list instead of a failed open. Probe and open
 * failures are reported as non-fatal expectations, so a test goes on with empty results.
 */
#include "native_test_support.h"

#include <algorithm>

#include "chained_log/directory_probe.h"
#include "chained_log/segmented_queries.h"
#include "localstate/policy_loading.h"
#include "platform/directory.h"
#include "platform/test_hooks.h"
#include "support/machines/native_emptying.h"
#include "util/acl_codec.h"

namespace kestrane::localstate::testing {
namespace {

template <typename T>
std::vector<T> held_records(const util::Result<chained_log::SegmentedLog<T>>& log) {
  EXPECT_TRUE(log) << log.error().code;
  std::vector<T> records;
  if (log) chained_log::for_each_held(*log, [&records](const T& record) { records.push_back(record); });
  return records;
}

// Counts as present only when the probe succeeds and finds a log directory; a probe error is
// reported and counts as absent.
bool present(const LocalContext& context, std::string_view member) {
  const auto presence = chained_log::probe_log_directory(native_member_path(context, member));
  EXPECT_TRUE(presence) << presence.error().code;
  return presence && *presence == chained_log::DirectoryPresence::present;
}

}  // namespace

void DataRootTest::SetUp() {
  // The base setup runs first, then each test gets a new DataRoot.
  PrivateDrivesTest::SetUp();
  root_ = std::make_unique<test_support::DataRoot>();
}

void grant_write(std::string_view path, const std::string& owner, const std::string& writer) {
  // Three full-control allow entries, the last for the given writer; value() is taken without
  // checking the encode result.
  const std::vector<util::AclEntry> entries = {
      {.type = 0, .flags = 0, .mask = util::kMaskFullControl, .sid = "S-1-5-18"},
      {.type = 0, .flags = 0, .mask = util::kMaskFullControl, .sid = "S-1-5-32-544"},
      {.type = 0, .flags = 0, .mask = util::kMaskFullControl, .sid = writer}};
  platform::test_hooks::set_object_security(path, owner, util::encode_acl(entries).value());
}

std::vector<std::string> folder_members(std::string_view path) {
  auto names = platform::list_directory(path);
  EXPECT_TRUE(names) << path;
  if (!names) return {};
  // Sorted so that tests can compare against fixed lists whatever order the listing uses.
  std::sort(names->begin(), names->end());
  return *names;
}

std::vector<HighwaterRecord> highwater_records(const LocalContext& context) {
  if (!present(context, kHighwaterMember)) return {};
  return held_records(open_native_highwater(context, chained_log::TailPolicy::refuse));
}

std::vector<TrustEvent> trust_events(const LocalContext& context) {
  if (!present(context, kTrustEventsMember)) return {};
  return held_records(TrustEventsLog::open(native_member_path(context, kTrustEventsMember), kTrustEventsSchema,
                                           chained_log::kLogLockTimeout));
}

void record_and_place_trust_updates(const test_support::DataRoot& root) {
  // First places an update one sequence past kPendingTrustSeq and checks that loading it is
  // rejected.
  const auto refused = test_support::trust_lines(test_support::chain_policies(kPendingTrustSeq + 1)).back();
  root.place_trust_update(test_support::chain_file({refused}));
  ASSERT_EQ(code_of(load_trust_policy_with_updates(root.context(), test_support::kTestNowMs, true)),
            "TRUST_UPDATE_REJECTED");
  const auto pending = test_support::trust_lines(test_support::chain_policies(kPendingTrustSeq)).back();
  // Then places the update at kPendingTrustSeq, left for a later load to apply.
  root.place_trust_update(test_support::chain_file({pending}));
}

HighwaterRecord expect_emptying_gives_a_first_run(const test_support::DataRoot& root) {
  // An empty list means nothing stands in the way of emptying native.
  EXPECT_EQ(test_support::what_forbids_emptying_native(root.context()), std::vector<std::string>{});
  test_support::empty_native_as_the_guide_says(root.context());
  EXPECT_EQ(code_of(root.load_native_state()), "OK") << "a first run again on an emptied native folder";
  const std::vector<HighwaterRecord> records = highwater_records(root.context());
  EXPECT_EQ(records.size(), 1u);
  if (records.empty()) return {};
  // A first run records the genesis ledger, so its single record has ledger sequence 0.
  EXPECT_EQ(records.front().ledger_seq, 0u);
  return records.front();
}

// Fields follow DispositionEntry's order; the four optionals are left empty, and the envelope is
// "00" with 64 'e' characters as its hash.
DispositionEntry disposition(std::uint64_t n, std::string journal_dir, std::uint64_t consumed_unix_ms) {
  const std::string number = std::to_string(n);
  return DispositionEntry{"disposition-" + number,
                          "operation-" + number,
                          "line-2.plc",
                          "plant-7",
                          std::move(journal_dir),
                          std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          false,
                          "00",
                          std::string(64, 'e'),
                          consumed_unix_ms};
}

}  // namespace kestrane::localstate::testing

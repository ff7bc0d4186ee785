// Write opens in several processes at once: a confirmation is consumed by one
// open on the machine, whichever process makes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "chained_log/segmented_queries.h"
#include "localstate/native_logs.h"
#include "platform/clock.h"
#include "platform/test_hooks.h"
#include "support/child_bodies.h"
#include "support/machines/data_root.h"
#include "support/machines/owner_fixture.h"
#include "support/result_code.h"
#include "support/signers/confirmation_fixtures.h"
#include "support/signers/manifest_fixtures.h"

namespace kestrane::owner::testing {
namespace {

using test_support::adopt_fixture_data_root;
using test_support::code_of;
using test_support::OwnerTest;

constexpr int kRounds = 8;  // fewer than 100, and below the site's hourly limit

// The write operation of one round: its own operation and confirmation id, so
// every round starts from a confirmation nobody consumed.
profile::SessionBinding round_binding(int round) {
  const std::string number = (round < 10 ? "0" : "") + std::to_string(round);
  trust::WriteConfirmationRecord record = test_support::valid_confirmation_record();
  record.operation_id = "op-race-" + number;
  record.confirmation_id = "5b0c2f3e-8d4a-4c1b-9e2f-7a6d5c4b3a" + number;
  profile::SessionBinding binding = test_support::valid_write_manifest();
  binding.operation_id = record.operation_id;
  binding.write_confirmation = test_support::confirmation_ref(record);
  return binding;
}

// How a child's open ended, as its exit code.
const std::map<std::string, int>& exit_codes_by_outcome() {
  static const std::map<std::string, int> codes = {
      {"OK", 0},
      {"CONFIRMATION_ALREADY_CONSUMED", 10},
      {"ENDPOINT_LOCKED", 11},
      // The winner's journal cannot be made where the loser's refusal journal
      // stands: the two share the operation.
      {"NEW_DIRECTORY_REQUIRED", 12},
      // A slow machine (sanitizers, load) can hold a native log past the
      // lock's wait while the other process opens.
      {"MACHINE_LOCK_BUSY", 13},
  };
  return codes;
}

// Opens the round's operation as an owner process would, and drops it.
KESTRANE_CHILD_BODY(open_round_operation) {
  platform::test_hooks::place_system_time(test_support::kTestNowMs);
  const localstate::LocalContext context = adopt_fixture_data_root();
  const profile::SessionBinding binding = round_binding(std::stoi(arguments.at(0)));
  auto session = OwnerSession::open_new(context, binding, profile::binding_sha256(binding));
  const std::string outcome = code_of(session);
  if (session) drop_owner_session(std::move(*session));
  const auto known = exit_codes_by_outcome().find(outcome);
  return known == exit_codes_by_outcome().end() ? 1 : known->second;
}

std::size_t ledger_entries_of(const localstate::LocalContext& context, std::string_view confirmation_id) {
  const auto ledger = localstate::open_native_ledger(context, chained_log::TailPolicy::refuse);
  EXPECT_TRUE(ledger) << code_of(ledger);
  if (!ledger) return 0;
  std::size_t count = 0;
  chained_log::for_each_held(*ledger, [&](const localstate::LedgerEntry& entry) {
    if (entry.confirmation_id == confirmation_id) ++count;
  });
  return count;
}

class OpenInProcesses : public OwnerTest {};

TEST_F(OpenInProcesses, ASecondProcessFindsTheConfirmationConsumed) {
  const profile::SessionBinding binding = round_binding(0);
  auto session = open(binding);
  ASSERT_TRUE(session) << code_of(session);
  drop_owner_session(std::move(*session));

  EXPECT_EQ(platform::test_hooks::run_in_child_process(open_round_operation, {"0"}), 10);
  EXPECT_EQ(ledger_entries_of(context(), binding.write_confirmation->confirmation_id), 1U);
}

TEST_F(OpenInProcesses, TwoProcessesRacingConsumeAConfirmationOnce) {
  int made = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string number = std::to_string(round);
    const std::vector<int> exits = platform::test_hooks::run_in_child_processes(
        {{open_round_operation, {number}}, {open_round_operation, {number}}});
    for (const int exit : exits) EXPECT_TRUE(exit == 0 || exit >= 10) << "exit " << exit;
    EXPECT_LE(std::count(exits.begin(), exits.end(), 0), 1);
    made += static_cast<int>(std::count(exits.begin(), exits.end(), 0));

    const profile::SessionBinding binding = round_binding(round);
    EXPECT_EQ(ledger_entries_of(context(), binding.write_confirmation->confirmation_id), 1U);
    EXPECT_EQ(code_of(open(binding)), "CONFIRMATION_ALREADY_CONSUMED");
  }
  EXPECT_GT(made, 0) << "no round let either process open";
}

}  // namespace
}  // namespace kestrane::owner::testing

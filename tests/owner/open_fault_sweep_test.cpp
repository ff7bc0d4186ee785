// A single-write open with each platform call failed in turn, each write
// torn, and the power cut at each call that changes the disk: every failure
// is reported, an open reported as made holds a journal and a ledger entry
// that are on disk, and a confirmation is never consumed by two opens,
// however the first one ended.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chained_log/segmented_queries.h"
#include "journal/journal.h"
#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "localstate/native_queries.h"
#include "owner/endpoint_lock.h"
#include "owner/owner_session.h"
#include "platform/clock.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/data_root.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"
#include "support/signers/confirmation_fixtures.h"
#include "support/signers/manifest_fixtures.h"
#include "support/sweeps/crash_sweep.h"
#include "support/sweeps/fault_sweep.h"
#include "support/sweeps/saved_drive.h"
#include "support/sweeps/sweep_parts.h"

namespace kestrane::owner::testing {
namespace {

using test_support::code_of;
using test_support::FaultPoint;

using platform::FaultKind;

constexpr std::size_t kKeptBytes[] = {0, 4, 40};
// Every kind of call but the opens and identity queries with which the loads
// probe paths and folders, some 400 of them, whose failures the local state's
// and the guards' own sweeps cover.
constexpr FaultKind kSweptKinds[] = {
    FaultKind::create,           FaultKind::read,           FaultKind::write,  FaultKind::seek,     FaultKind::flush,
    FaultKind::create_directory, FaultKind::list_directory, FaultKind::rename, FaultKind::security, FaultKind::random};

struct SweptOpen {
  std::optional<test_support::DataRoot> root;
  std::string outcome;
  bool os_number = false;
  std::string journal_id;

  const localstate::LocalContext& context() const { return root->context(); }
};

const profile::SessionBinding& write_binding() {
  static const profile::SessionBinding binding = test_support::valid_write_manifest();
  return binding;
}

// Opens the fixture write operation; the journal id of a session made.
std::string open_and_drop(const localstate::LocalContext& context, std::string& outcome, bool& os_number) {
  auto session = OwnerSession::open_new(context, write_binding(), profile::binding_sha256(write_binding()));
  outcome = code_of(session);
  if (!session) {
    os_number = session.error().os_error.has_value();
    return {};
  }
  std::string journal_id = session->journal().journal_id();
  drop_owner_session(std::move(*session));
  return journal_id;
}

// The journal ids of the ledger's entries for the fixture confirmation, as a
// reader finds them; "unreadable" when the ledger cannot be opened, and
// "unfinished" when it ends in an append that never returned, which the next
// writer cuts off.
std::vector<std::string> consumed_for(const localstate::LocalContext& context) {
  const auto ledger = localstate::open_native_ledger(context, chained_log::TailPolicy::refuse);
  if (!ledger) {
    return {chained_log::may_be_unacknowledged_tail(ledger.error().code) ? "unfinished" : "unreadable"};
  }
  std::vector<std::string> journals;
  for (const auto* segment : {ledger->previous() ? &*ledger->previous() : nullptr, &ledger->current()}) {
    if (segment == nullptr) continue;
    for (const localstate::LedgerEntry& entry : segment->records()) {
      if (entry.confirmation_id == write_binding().write_confirmation->confirmation_id) {
        journals.push_back(entry.journal_id);
      }
    }
  }
  return journals;
}

// An open reported as made lasts; any other leaves its confirmation to be
// consumed once at most.
void check_what_the_open_left(SweptOpen& run) {
  EXPECT_FALSE(run.os_number) << "a session reports codes alone";
  const std::string dir = localstate::operation_journal_dir(run.context(), write_binding().operation_id);
  if (run.outcome == "OK") {
    const auto reopened = journal::Journal::reopen(dir);
    ASSERT_TRUE(reopened) << code_of(reopened);
    EXPECT_EQ(reopened->meta().binding, write_binding());
    EXPECT_EQ(reopened->journal_id(), run.journal_id);
    EXPECT_EQ(consumed_for(run.context()), std::vector{run.journal_id});
    return;
  }
  // Whatever the failed open left, a second one never consumes the same
  // confirmation again: an entry the failed open made durable stops it, and
  // an entry it left unfinished was never acknowledged, so the second open
  // cuts it off and consumes the confirmation once.
  const std::vector<std::string> consumed = consumed_for(run.context());
  std::string retry;
  bool retry_os_number = false;
  const std::string retry_journal = open_and_drop(run.context(), retry, retry_os_number);
  if (!consumed.empty() && consumed != std::vector<std::string>{"unfinished"}) {
    EXPECT_NE(retry, "OK") << "consumed twice";
  }
  if (retry == "OK") {
    EXPECT_EQ(consumed_for(run.context()), std::vector{retry_journal});
  }
}

class OwnerOpenFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::test_hooks::place_system_time(test_support::kTestNowMs);
    platform::test_hooks::drive_clock(std::chrono::seconds(1000));
  }
  void TearDown() override {
    platform::test_hooks::release_clock();
    platform::test_hooks::release_system_time();
  }

  // A copy of the fixture world; the act is the open alone.
  test_support::FaultScenario open_scenario(void (*check)(SweptOpen&, const FaultPoint*)) {
    return {[this] {
              run_ = SweptOpen{};
              run_.root.emplace(machine_.put_in_place());
            },
            [this] { run_.journal_id = open_and_drop(run_.context(), run_.outcome, run_.os_number); },
            [this, check](const FaultPoint* point) { check(run_, point); }};
  }

  // The fixture world with its native state loaded, built once: it costs
  // more than the open swept, and each run changes only its own copy.
  const test_support::SavedDataRoot machine_{[](const test_support::DataRoot& root) {
    root.install_trust_chain(test_support::trust_chain_text({test_support::confirmation_policy_payload()}));
    (void)root.native_state();
  }};
  SweptOpen run_;
};

TEST_F(OwnerOpenFaults, EveryFailureIsReportedAndAConfirmationIsConsumedOnce) {
  const auto scenario = open_scenario([](SweptOpen& run, const FaultPoint* point) {
    // A staged log's move into place is tried again within its window, so
    // one failed rename need not fail the open.
    const bool retried = point != nullptr && point->kind == FaultKind::rename;
    if (!retried) {
      EXPECT_EQ(run.outcome != "OK", point != nullptr) << "outcome " << run.outcome;
    }
    check_what_the_open_left(run);
  });
  const std::size_t runs = test_support::sweep_failing_calls(scenario, kSweptKinds, platform::win_error::io_device) +
                           test_support::sweep_torn_writes(scenario, kKeptBytes, platform::win_error::disk_full);
  EXPECT_GT(runs, 80U);
}

TEST_F(OwnerOpenFaults, AnOpenCutShortByAStoppedDiskIsNeverConsumedTwice) {
  constexpr FaultKind kWritingKinds[] = {FaultKind::create, FaultKind::write, FaultKind::flush,
                                         FaultKind::create_directory};
  // Stopped after its last call, an open may still have been made whole.
  const auto scenario = open_scenario([](SweptOpen& run, const FaultPoint*) { check_what_the_open_left(run); });
  EXPECT_GT(test_support::sweep_stopping_after_calls(scenario, kWritingKinds), 20U);
}

// Each run opens a session: the power cuts run in parts, side by side.
class OwnerOpenPowerCuts : public test_support::SweepPartTest<OwnerOpenFaults> {};

TEST_P(OwnerOpenPowerCuts, AnOpenCutShortIsNeverConsumedTwice) {
  // The worst cut, and those that keep a tail of zeros or a torn one for the reopen to find.
  namespace crash = platform::crash_model;
  constexpr crash::PowerCut kCuts[] = {{crash::UnflushedNames::lost, crash::UnflushedData::lost},
                                       {crash::UnflushedNames::kept, crash::UnflushedData::zeroed},
                                       {crash::UnflushedNames::kept, crash::UnflushedData::torn}};
  const test_support::FaultScenario open = open_scenario(nullptr);
  const auto check = [this](const test_support::CrashPoint&) {
    run_.root->secure_again();
    check_what_the_open_left(run_);
  };
  const std::size_t runs = test_support::sweep_power_cuts(
      {open.setup, open.act, check}, test_support::durable_call_kinds, kCuts, platform::win_error::io_device, share());
  EXPECT_GT(runs, 40U);
}

INSTANTIATE_TEST_SUITE_P(Parts, OwnerOpenPowerCuts, test_support::sweep_parts(2), test_support::part_name);

}  // namespace
}  // namespace kestrane::owner::testing

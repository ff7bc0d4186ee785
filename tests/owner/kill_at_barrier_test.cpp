// A write operation whose process is killed just before each durable write of
// its write, readback and close steps in turn, so that every earlier write is
// on disk and nothing after it is. The next process recovers the operation as
// evidence: the PLC saw the write at most once, a write that reached it is on
// record as unresolved or complete, and it is never sent again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "localstate/data_roots.h"
#include "localstate/native_names.h"
#include "localstate/write_registry.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "support/child_bodies.h"
#include "support/machines/data_root.h"
#include "support/machines/plc_operation.h"
#include "support/machines/private_drives.h"
#include "support/machines/registry_fixtures.h"
#include "support/result_code.h"
#include "support/signers/confirmation_fixtures.h"
#include "support/sweeps/sudden_death.h"

namespace kestrane::owner::testing {
namespace {

namespace hooks = platform::test_hooks;
using test_support::code_of;
using test_support::cpu_frame;
using test_support::initial_frame;
using test_support::install_plc_site;
using test_support::kSessionClockStart;
using test_support::plc_write_binding;
using test_support::PlcOperationTest;
using test_support::read_m_frame;
using test_support::StepWriter;
using test_support::write_m5_frame;

// A UUID of version 4 that names round `n`.
std::string confirmation_id_of(std::size_t n) {
  char tail[3];
  std::snprintf(tail, sizeof tail, "%02zx", n % 256);
  return "5b0c2f3e-8d4a-4c1b-9e2f-7a6d5c4b3a" + std::string(tail);
}

// Intent and may events with their anchors, the may marker, observation and
// receipt with their anchors.
constexpr std::size_t kWritesPerStep = 9;

std::string operation_of(std::size_t n) { return "op-kill-" + std::to_string(n); }

// The steps of the operation, the same bytes in every process.
struct OperationSteps {
  util::Bytes open, initial, cpu, write, readback, close;
};
OperationSteps steps_of(const profile::SessionBinding& binding) {
  StepWriter steps(binding);
  OperationSteps all;
  all.open = steps.open();
  all.initial = steps.exchange(initial_frame());
  all.cpu = steps.exchange(cpu_frame());
  all.write = steps.exchange(write_m5_frame(1));
  all.readback = steps.exchange(read_m_frame(2));
  all.close = steps.close();
  return all;
}

bool completes(OwnerSession& session, const util::Bytes& step) {
  const auto outcome = session.execute_step(step);
  return outcome && std::holds_alternative<StepOutcome::Completed>(outcome->value);
}

// Arguments: the site policy digest, the round, and the write of the last
// three steps before which the process dies (0: none).
KESTRANE_CHILD_BODY(write_operation_killed_at_a_barrier) {
  hooks::place_system_time(test_support::kTestNowMs);
  hooks::drive_clock(kSessionClockStart);
  const std::size_t round = std::stoul(arguments.at(1));
  const profile::SessionBinding binding =
      plc_write_binding(arguments.at(0), operation_of(round), confirmation_id_of(round));
  const localstate::LocalContext context{localstate::data_roots(), std::string(test_support::kTestUserSid)};
  auto session = OwnerSession::open_new(context, binding, profile::binding_sha256(binding));
  if (!session) return 3;
  const OperationSteps steps = steps_of(binding);
  if (!completes(*session, steps.open) || !completes(*session, steps.initial) || !completes(*session, steps.cpu)) {
    return 4;
  }
  platform::faults::reset();
  if (const auto nth = std::stoull(arguments.at(2)); nth > 0) {
    platform::faults::before_call(platform::FaultKind::write, nth, [] { test_support::die_at_once(); });
  }
  const bool all =
      completes(*session, steps.write) && completes(*session, steps.readback) && completes(*session, steps.close);
  return all ? 0 : 5;
}

// The journal folders of the writes a registry leaves pending.
std::vector<std::string> pending_dirs(const localstate::WriteRegistryLog& registry) {
  std::vector<std::string> dirs;
  for (const localstate::PendingWrite& entry : localstate::current_pending_writes(registry)) {
    dirs.push_back(entry.journal_dir);
  }
  return dirs;
}

bool holds(const std::vector<std::string>& dirs, const std::string& dir) {
  return std::find(dirs.begin(), dirs.end(), dir) != dirs.end();
}

class KillAtBarrier : public PlcOperationTest {
 protected:
  // A fresh machine on drives of the round's own, which the child inherits.
  std::string prepare_machine(std::optional<test_support::DataRoot>& root) {
    root.emplace();
    root->install_trust_chain(test_support::trust_chain_text({test_support::confirmation_policy_payload()}));
    (void)root->native_state();
    return install_plc_site(*root);
  }
};

TEST_F(KillAtBarrier, EveryBarrierRecoversAsEvidenceAndTheWriteReachesThePlcAtMostOnce) {
  start_plc();
  std::size_t killed = 0;
  for (std::size_t round = 1;; ++round) {
    SCOPED_TRACE("killed before write " + std::to_string(round));
    ASSERT_LT(round, 64U) << "the operation never finished";
    test_support::ScopedDrivesRoot drives;
    std::optional<test_support::DataRoot> root;
    const std::string site_sha256 = prepare_machine(root);
    const std::size_t writes_before = writes_seen();
    const int exit_code = hooks::run_in_child_process(write_operation_killed_at_a_barrier,
                                                      {site_sha256, std::to_string(round), std::to_string(round)});
    const std::size_t sent = writes_seen() - writes_before;
    EXPECT_LE(sent, 1U);
    const profile::SessionBinding binding =
        plc_write_binding(site_sha256, operation_of(round), confirmation_id_of(round));
    const std::string dir = operation_journal_dir(root->context(), binding.operation_id);
    const std::string dir_name = dir.substr(dir.rfind('\\') + 1);
    if (exit_code == 0) {
      // Past the last write of the close: the write is settled.
      EXPECT_EQ(sent, 1U);
      EXPECT_TRUE(test_support::registry_records(root->context()).back().pending.empty());
      break;
    }
    ASSERT_EQ(exit_code, -1) << "the child ended by itself";
    ++killed;

    // Whether the journal shows the whole operation, its clean close included.
    bool settled = false;
    {
      auto recovered = OwnerSession::recover_existing(root->context(), binding, profile::binding_sha256(binding));
      if (!recovered) {
        // Only a journal killed between a may marker and its event refuses to
        // open: the marker made but not yet written, or without its event.
        // (An event without its anchor was never acknowledged: recovery cuts
        // it off.) Nothing acts on it again, and a write step stopped at its
        // marker never reached the PLC.
        const std::string refusal = code_of(recovered);
        EXPECT_TRUE(refusal == "MAY_MARKER_INVALID" || refusal == "MAY_MARKER_IDENTITY_MISMATCH") << refusal;
        if (round <= kWritesPerStep) {
          EXPECT_EQ(sent, 0U);
        }
      } else {
        const journal::JournalSummary summary = recovered->journal().summary();
        const journal::StepEntry* write = recovered->journal().state().find_step("io-4");
        settled = summary.status == journal::JournalStatus::receipts_committed;
        if (sent == 1) {
          ASSERT_NE(write, nullptr);
          EXPECT_TRUE(write->may);
          EXPECT_NE(summary.status, journal::JournalStatus::intent_committed_no_effect);
        }
        // Sent again to the recovered session, the write is answered from the
        // journal or refused, and the PLC sees nothing more.
        const auto again = recovered->execute_step(steps_of(binding).write);
        if (!again) {
          EXPECT_TRUE(code_of(again) == "RETAINED_UNRESOLVED_NO_SECOND_EFFECT" ||
                      code_of(again) == "REOPENED_NO_EFFECT_ADMISSION")
              << code_of(again);
          EXPECT_EQ(code_of(again) == "REOPENED_NO_EFFECT_ADMISSION", write == nullptr);
        }
        EXPECT_EQ(writes_seen() - writes_before, sent);
        drop_owner_session(std::move(*recovered));
      }
    }

    // A write that reached the PLC and is not settled by a clean close is
    // pending in the registry as the killed process left it, and again in
    // one rebuilt from the journals.
    const bool unresolved = sent == 1 && !settled;
    {
      const auto left = localstate::open_write_registry(root->context(), test_support::kTestNowMs);
      ASSERT_TRUE(left) << code_of(left);
      if (unresolved) {
        EXPECT_TRUE(holds(pending_dirs(*left), dir_name));
      }
    }
    test_support::take_away(localstate::native_member_path(root->context(), localstate::kWriteRegistryMember));
    const auto rebuilt = localstate::open_write_registry(root->context(), test_support::kTestNowMs);
    ASSERT_TRUE(rebuilt) << code_of(rebuilt);
    // The rebuild may keep more pending than reached the PLC, never less, and
    // nothing of an operation that closed clean.
    const bool pending = holds(pending_dirs(*rebuilt), dir_name);
    if (unresolved) {
      EXPECT_TRUE(pending);
    }
    if (settled) {
      EXPECT_FALSE(pending);
    }
  }
  EXPECT_GE(killed, 3 * kWritesPerStep) << "the durable writes of the write, readback and close";
}

}  // namespace
}  // namespace kestrane::owner::testing

// A write operation whose process is killed just before each durable write of
// its write, readback and close steps in turn, so that every earlier write is
// on disk and nothing after it is. The next process recovers the operation as
// evidence: the PLC saw the write at most once, a write that reached it is on
// record as unresolved or complete, and it is never sent again.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_bodies.h"
#include "data_root.h"
#include "localstate/data_roots.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "plc_operation.h"
#include "result_code.h"
#include "sudden_death.h"

namespace kestrane::owner::testing {
namespace {

namespace hooks = platform::test_hooks;
using test_support::code_of;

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

bool completes(OwnerSession& session, RecordingRegistry& registry, const util::Bytes& step) {
  const auto outcome = session.execute_step(step, registry);
  return outcome && std::holds_alternative<StepOutcome::Completed>(outcome->value);
}

// Arguments: the site policy digest, the round, and the write of the last
// three steps before which the process dies (0: none).
KESTRANE_CHILD_BODY(write_operation_killed_at_a_barrier) {
  hooks::place_system_time(test_support::kTestNowMs);
  hooks::drive_clock(kStart);
  const std::size_t round = std::stoul(arguments.at(1));
  const profile::SessionBinding binding =
      plc_write_binding(arguments.at(0), operation_of(round), confirmation_id_of(round));
  const localstate::LocalContext context{localstate::data_roots(), std::string(test_support::kTestUserSid)};
  auto session = OwnerSession::open_new(context, binding, profile::binding_sha256(binding));
  if (!session) return 3;
  RecordingRegistry registry;
  const OperationSteps steps = steps_of(binding);
  if (!completes(*session, registry, steps.open) || !completes(*session, registry, steps.initial) ||
      !completes(*session, registry, steps.cpu)) {
    return 4;
  }
  platform::faults::reset();
  if (const auto nth = std::stoull(arguments.at(2)); nth > 0) {
    platform::faults::before_call(platform::FaultKind::write, nth, [] { test_support::die_at_once(); });
  }
  const bool all = completes(*session, registry, steps.write) && completes(*session, registry, steps.readback) &&
                   completes(*session, registry, steps.close);
  return all ? 0 : 5;
}

class KillAtBarrier : public PlcOperationTest {};

TEST_F(KillAtBarrier, EveryBarrierRecoversAsEvidenceAndTheWriteReachesThePlcAtMostOnce) {
  start_plc();
  std::size_t killed = 0;
  for (std::size_t round = 1;; ++round) {
    SCOPED_TRACE("killed before write " + std::to_string(round));
    ASSERT_LT(round, 64U) << "the operation never finished";
    const std::size_t writes_before = writes_seen();
    const int exit_code = hooks::run_in_child_process(
        write_operation_killed_at_a_barrier, {site_policy_sha256_, std::to_string(round), std::to_string(round)});
    const std::size_t sent = writes_seen() - writes_before;
    EXPECT_LE(sent, 1U);
    if (exit_code == 0) break;  // past the last write of the close
    ASSERT_EQ(exit_code, -1) << "the child ended by itself";
    ++killed;

    const profile::SessionBinding binding = write_binding(operation_of(round), confirmation_id_of(round));
    auto recovered = recover(binding);
    if (!recovered) {
      // Only a journal killed between the two halves of one write refuses to
      // open: an event without its anchor, or a may marker made but not yet
      // written or without its event. Nothing acts on it again, and a write
      // step stopped at its marker never reached the PLC.
      const std::string refusal = code_of(recovered);
      EXPECT_TRUE(refusal == "DURABLE_HEAD_HIGHWATER_MISMATCH" || refusal == "MAY_MARKER_INVALID" ||
                  refusal == "MAY_MARKER_IDENTITY_MISMATCH")
          << refusal;
      if (round <= kWritesPerStep && refusal != "DURABLE_HEAD_HIGHWATER_MISMATCH") {
        EXPECT_EQ(sent, 0U);
      }
      continue;
    }
    const journal::JournalSummary summary = recovered->journal().summary();
    const journal::StepEntry* write = recovered->journal().state().find_step("io-4");
    if (sent == 1) {
      ASSERT_NE(write, nullptr);
      EXPECT_TRUE(write->may);
      EXPECT_NE(summary.status, journal::JournalStatus::receipts_committed);
      EXPECT_NE(summary.status, journal::JournalStatus::intent_committed_no_effect);
    }
    // Sent again to the recovered session, the write is answered from the
    // journal or refused, and the PLC sees nothing more.
    const auto again = run(*recovered, steps_of(binding).write);
    if (!again) {
      EXPECT_TRUE(code_of(again) == "RETAINED_UNRESOLVED_NO_SECOND_EFFECT" ||
                  code_of(again) == "REOPENED_NO_EFFECT_ADMISSION")
          << code_of(again);
      EXPECT_EQ(code_of(again) == "REOPENED_NO_EFFECT_ADMISSION", write == nullptr);
    }
    EXPECT_EQ(writes_seen() - writes_before, sent);
    drop_owner_session(std::move(*recovered));
  }
  EXPECT_GE(killed, 3 * kWritesPerStep) << "the durable writes of the write, readback and close";
}

}  // namespace
}  // namespace kestrane::owner::testing

/*
 * Drives one step through a journal in the session's order and then checks the reopened journal
 * against what was acknowledged. run_step_operations notes each answer in the StepRun and stops at
 * the first failure, fencing the journal where the session would. expect_acknowledged_shown then
 * checks that no acknowledged operation was lost. It also checks that a step which may have
 * reached the PLC is either complete and clean or has left the journal fenced.
 */
#include "step_run.h"

#include <gtest/gtest.h>

#include "journal_samples.h"

namespace kestrane::journal::testing {

void run_step_operations(Journal& journal, StepRun& run, const StepRequest& request,
                         const exchange::Observation& observation) {
  // The request is serialized and read back as a ParsedStep, and the result is dereferenced at
  // once, so callers must pass a request that reads strictly.
  const auto admitted = journal.admit_step(*ParsedStep::read(bytes_of(request)));
  if (!answered(run, Op::intent, admitted)) return;
  // An admit that succeeds with any outcome other than Admitted is noted as a wrong answer rather
  // than a failure, and the step continues.
  run.wrong_answer |= !std::holds_alternative<AdmitOutcome::Admitted>(admitted->value);
  if (!answered(run, Op::may, journal.record_may(request.io_id))) return;
  if (!answered(run, Op::observation, journal.record_observation(request.io_id, observation))) {
    (void)journal.fence("OBSERVATION_COMMIT_UNCERTAIN");
    return;
  }
  if (!observation.ends_clean()) {
    // The fence's own answer is not examined: the receipt comes next either way.
    (void)answered(run, Op::fence, journal.fence(observation.fault.value_or("NATIVE_STEP_UNRESOLVED")));
  }
  const auto record = journal.commit_receipt(request.io_id, receipt_of(request));
  if (!answered(run, Op::receipt, record)) {
    (void)journal.fence("RECEIPT_COMMIT_UNCERTAIN");
    return;
  }
  // The committed record must carry exactly the observation and the receipt that were passed in.
  run.wrong_answer |= record->observation != observation || record->receipt != receipt_of(request);
}

void expect_acknowledged_shown(const StepRun& run, const Journal& journal, const StepRequest& request,
                               const exchange::Observation& observation) {
  const StepEntry* entry = journal.state().find_step(request.io_id);
  EXPECT_FALSE(run.acked(Op::intent) && entry == nullptr) << "an acknowledged intent was lost";
  if (entry == nullptr) return;
  EXPECT_EQ(entry->request, request);
  EXPECT_FALSE(run.acked(Op::may) && !entry->may) << "an acknowledged may was lost";
  EXPECT_FALSE(run.acked(Op::observation) && !entry->observation) << "an acknowledged observation was lost";
  EXPECT_FALSE(run.acked(Op::receipt) && !entry->receipt) << "an acknowledged receipt was lost";
  EXPECT_TRUE(!entry->observation || *entry->observation == observation);
  EXPECT_TRUE(!entry->receipt || *entry->receipt == receipt_of(request));
  // A step that may have reached the PLC is shown settled only when it is
  // complete and ended clean.
  const bool settled_clean = entry->complete() && entry->observation->ends_clean();
  EXPECT_TRUE(!entry->may || settled_clean || journal.state().fenced());
}

}  // namespace kestrane::journal::testing

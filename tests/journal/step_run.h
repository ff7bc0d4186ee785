#pragma once

// One step driven through a journal as the session drives it, with what each
// operation answered, and the check that a reopened journal shows every
// operation that was acknowledged: shared by the fault and crash sweeps.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "exchange/observation.h"
#include "journal/journal.h"
#include "journal/step_request.h"
#include "util/result.h"

namespace kestrane::journal::testing {

// The operations of a step in the order the session calls them.
enum class Op { create, intent, may, observation, fence, receipt };
inline constexpr std::size_t kOps = 6;

// What the operations answered.
struct StepRun {
  std::array<bool, kOps> acknowledged{};
  std::optional<util::ErrorCode> failure;   // the first
  std::optional<std::string> fence_reason;  // in memory, at the end
  bool wrong_answer = false;

  bool acked(Op op) const { return acknowledged[static_cast<std::size_t>(op)]; }
  bool all_acknowledged() const { return acked(Op::receipt); }
};

// Notes an operation's answer; false when the session would stop here.
template <typename T>
bool answered(StepRun& run, Op op, const util::Result<T>& result) {
  if (result) {
    run.acknowledged[static_cast<std::size_t>(op)] = true;
    return true;
  }
  if (!run.failure) run.failure = result.error();
  return false;
}

// Intent, may, observation, a fence when the observation is not clean, and
// the receipt; the first failure ends the step, fencing the journal as the
// session does.
void run_step_operations(Journal& journal, StepRun& run, const StepRequest& request,
                         const exchange::Observation& observation);

// Every acknowledged operation of the step shows in the reopened state, with
// what was asked, and a step that may have reached the PLC is never settled.
void expect_acknowledged_shown(const StepRun& run, const Journal& journal, const StepRequest& request,
                               const exchange::Observation& observation);

}  // namespace kestrane::journal::testing

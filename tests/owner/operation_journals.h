#pragma once

// An operation's journal as an owner process writes it: an open step and a
// close step, journaled through the journal's operations in the order the
// session makes them, so that stopping anywhere leaves what a process that
// died there leaves.

#include <cstdint>
#include <string_view>

#include "exchange/observation.h"
#include "journal/journal.h"
#include "journal/step_request.h"
#include "profile/session_binding.h"

namespace kestrane::owner::testing {

// Step `sequence` of the binding's operation, without a frame.
journal::StepRequest bare_step(const profile::SessionBinding& binding, std::uint64_t sequence,
                               journal::StepAction action);
// What a clean open or close step observed.
exchange::Observation clean_observation(journal::StepAction action);

// How far the operation got before its process stopped.
enum class Reached {
  initialized,
  open_intent,
  open_may,
  open_observed,
  opened,  // the open step complete, no close step
  closed,  // the open and close steps complete: a confirmed close
};

// Creates the operation's journal in `dir` and journals the steps up to
// `reached`; then releases it. Each operation must succeed unless the disk
// was stopped under it.
void write_operation(std::string_view dir, std::string_view journal_id, const profile::SessionBinding& binding,
                     Reached reached);

}  // namespace kestrane::owner::testing

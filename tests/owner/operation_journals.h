#pragma once

// An operation's journal as an owner process writes it: an open step and a
// close step, journaled through the journal's operations in the order the
// session makes them, so that stopping anywhere leaves what a process that
// died there leaves.

#include <string_view>

#include "profile/session_binding.h"

namespace kestrane::owner::testing {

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

#pragma once

// Steps of one operation and what they did, for tests that drive a real
// journal as the session drives it: the steps are bound to a given session
// binding and pass the journal's order rules in the order open, exchanges,
// close.

#include <cstdint>

#include "exchange/observation.h"
#include "journal/journal.h"
#include "journal/step_request.h"
#include "profile/session_binding.h"
#include "util/bytes.h"

namespace kestrane::test_support {

// Steps of the operation `binding` describes; io ids are "io-<sequence>".
// The step of `action` at `sequence`, without a frame.
journal::StepRequest bare_step(const profile::SessionBinding& binding, std::uint64_t sequence,
                               journal::StepAction action);
journal::StepRequest open_step(const profile::SessionBinding& binding, std::uint64_t sequence);
journal::StepRequest read_step(const profile::SessionBinding& binding, std::uint64_t sequence);
// A word write under the binding's confirmation.
journal::StepRequest write_step(const profile::SessionBinding& binding, std::uint64_t sequence);
journal::StepRequest close_step(const profile::SessionBinding& binding, std::uint64_t sequence);

// What a step did: clean, or with its outcome unknown after a fault.
exchange::Observation clean_observation(const journal::StepRequest& request);
exchange::Observation unknown_observation(const journal::StepRequest& request);
util::Bytes receipt_of(const journal::StepRequest& request);

// The operations of one step as the session calls them, from the intent up to
// and including `last`; a fence follows an unclean observation. Every
// operation must succeed.
enum class StepPoint { intent, may, observation, fence, receipt };
void run_step(journal::Journal& journal, const journal::StepRequest& request, const exchange::Observation& observation,
              StepPoint last = StepPoint::receipt);

}  // namespace kestrane::test_support

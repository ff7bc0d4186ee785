#pragma once

#include <cstddef>

#include "exchange/observation.h"
#include "journal/step_request.h"
#include "util/result.h"

namespace kestrane::journal {

// Whether the journal accepts `observation` as what the step did: within its
// bounds ("OBSERVATION_BOUND_INVALID"), then in agreement with the step's
// action and the length of its frame ("OBSERVATION_ACTION_MISMATCH").
util::Result<void> validate_observation(const exchange::Observation& observation, std::size_t full_frame_len,
                                        StepAction action);

}  // namespace kestrane::journal

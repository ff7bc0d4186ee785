#pragma once

#include "util/error_code.h"

namespace kestrane::journal::codes {

// Step requests whose identity or shape is refused before anything else looks at them.
KESTRANE_ERROR_CODE(STEP_IDENTITY_OR_BOUND);
KESTRANE_ERROR_CODE(STEP_ACTION_SHAPE);

// Observations the journal does not accept for the step they report.
KESTRANE_ERROR_CODE(OBSERVATION_BOUND_INVALID);
KESTRANE_ERROR_CODE(OBSERVATION_ACTION_MISMATCH);

}  // namespace kestrane::journal::codes

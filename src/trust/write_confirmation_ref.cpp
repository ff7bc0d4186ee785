/*
 * Emits the JSON record definition for the confirmation reference.
 */
#include "trust/write_confirmation_ref.h"

namespace kestrane::trust {

KESTRANE_JSON_RECORD_DEFINITION(WriteConfirmationRef)

}  // namespace kestrane::trust

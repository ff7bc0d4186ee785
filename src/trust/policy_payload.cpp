/*
 * Instantiates the JSON record support for both payload types.
 */
#include "trust/policy_payload.h"

namespace kestrane::trust {

KESTRANE_JSON_RECORD_DEFINITION(AuthorityKeyFile)
KESTRANE_JSON_RECORD_DEFINITION(PolicyPayload)

}  // namespace kestrane::trust

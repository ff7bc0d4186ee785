/*
 * Supplies the KESTRANE_JSON_RECORD_DEFINITION of each of the four site policy file records.
 */
#include "trust/site_policy_file.h"

namespace kestrane::trust {

KESTRANE_JSON_RECORD_DEFINITION(EndpointRule)
KESTRANE_JSON_RECORD_DEFINITION(AllowFile)
KESTRANE_JSON_RECORD_DEFINITION(AllowlistFile)
KESTRANE_JSON_RECORD_DEFINITION(PolicyFile)

}  // namespace kestrane::trust

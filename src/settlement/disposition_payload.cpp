/*
 * Supplies the out-of-line JSON record definition for the disposition payload.
 */
#include "settlement/disposition_payload.h"

namespace kestrane::settlement {

KESTRANE_JSON_RECORD_DEFINITION(Payload)

}  // namespace kestrane::settlement

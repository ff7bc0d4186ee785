#include "localstate/native_records.h"

namespace kestrane::localstate {

KESTRANE_JSON_RECORD_DEFINITION(LedgerEntry)
KESTRANE_JSON_RECORD_DEFINITION(HighwaterRecord)
KESTRANE_JSON_RECORD_DEFINITION(TrustEvent)
KESTRANE_JSON_RECORD_DEFINITION(DispositionEntry)

}  // namespace kestrane::localstate

#include "localstate/native_records.h"

#include <cstdlib>
#include <utility>

#include "util/json_parse.h"

namespace kestrane::localstate {

KESTRANE_JSON_RECORD_DEFINITION(LedgerEntry)
KESTRANE_JSON_RECORD_DEFINITION(HighwaterRecord)
KESTRANE_JSON_RECORD_DEFINITION(TrustEvent)
KESTRANE_JSON_RECORD_DEFINITION(DispositionEntry)

// Read back from the stored form itself, so the two cannot name or write a
// member differently.
util::JsonValue TrustEvent::to_value() const {
  auto value = util::parse_json_text(util::serialize_record_bytes(*this), util::RepeatedKeys::refuse);
  if (!value) std::abort();  // the record writer's own output is always one JSON object
  return std::move(*value);
}

}  // namespace kestrane::localstate

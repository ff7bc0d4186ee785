#include "bin/local_state_modes.h"

#include "bin/codes.h"

namespace kestrane::bin {

util::Result<util::JsonValue> local_state_report(const localstate::LocalContext& /*context*/,
                                                 std::int64_t /*now_unix_ms*/) {
  return codes::LOCAL_STATE_REPORT_NOT_AVAILABLE;
}

util::Result<util::JsonValue> apply_disposition_hex(const localstate::LocalContext& /*context*/,
                                                    std::string_view /*disposition_hex*/) {
  return codes::DISPOSITION_NOT_AVAILABLE;
}

}  // namespace kestrane::bin

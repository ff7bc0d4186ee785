#pragma once

#include <cstdint>
#include <string_view>

#include "localstate/data_roots.h"
#include "util/json_value.h"
#include "util/result.h"

// The machine-state work behind the owner's two local-state modes. The modes
// themselves (their lines, request ids and exit codes) are the entry's; what
// they print comes from here.
namespace kestrane::bin {

// The local-state report at `now_unix_ms`, its write registry's part under
// "native_recovery". Every part that cannot be read is an error object
// inside it, so it is always made.
util::Result<util::JsonValue> local_state_report(const localstate::LocalContext& context, std::int64_t now_unix_ms);

// Applies the signed fence disposition given as hex at the system clock's
// time: its outcome, or the refusal's code.
util::Result<util::JsonValue> apply_disposition_hex(const localstate::LocalContext& context,
                                                    std::string_view disposition_hex);

}  // namespace kestrane::bin

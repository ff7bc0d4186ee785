#pragma once

#include <cstdint>
#include <string_view>

#include "chained_log/segmented_queries.h"
#include "localstate/data_roots.h"
#include "util/error_code.h"
#include "util/json_value.h"

// The local-state report: what the owner program's machine-wide state says,
// read and never written. It records no trust rejection, appends no highwater
// record and creates no log; an absent log is reported as absent. Each part
// is read on its own and one that cannot be read becomes {"error": code}, so
// the report as a whole never fails.
namespace kestrane::localstate {

inline constexpr std::string_view kLocalStateReportSchema = "kestrane-owner-local-state/1";

// {"error": code}; the operating-system number a failure carries is left out.
util::JsonValue error_entry(const util::ErrorCode& error);

// {"head": digest, "seq": count} of a log, as its head gives them.
util::JsonValue log_head_value(const chained_log::LogHead& head);

// The report without its "native_recovery" member. `now_unix_ms` only decides
// whether the trust policy has expired.
util::JsonValue report_local_state(const LocalContext& context, std::int64_t now_unix_ms);

}  // namespace kestrane::localstate

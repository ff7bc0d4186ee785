#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "chained_log/segmented_queries.h"
#include "localstate/data_roots.h"
#include "localstate/native_logs.h"
#include "localstate/write_registry_records.h"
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

// The write registry's part, "native_recovery": its unresolved writes, the
// heads of the registry and the dispositions log, or the error that stopped it.
util::JsonValue report_write_registry(const LocalContext& context);

// One entry per pending write, in list order, each with the id of a recorded
// disposition of its journal folder ("interrupted_disposition_id"), or null.
util::JsonArray pending_write_report_entries(const std::vector<PendingWrite>& pending,
                                             const std::optional<DispositionsLog>& dispositions);

}  // namespace kestrane::localstate

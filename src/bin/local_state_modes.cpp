/*
 * Produces what the owner's local-state report and fence-disposition modes print: the local-state
 * report with the write registry added under its own name, and a disposition's outcome as JSON or
 * its refusal code.
 */
#include "bin/local_state_modes.h"

#include <utility>

#include "localstate/local_state_report.h"
#include "settlement/apply_disposition.h"
#include "trust/installed_names.h"

namespace kestrane::bin {

util::Result<util::JsonValue> local_state_report(const localstate::LocalContext& context, std::int64_t now_unix_ms) {
  util::JsonValue report = localstate::report_local_state(context, now_unix_ms);
  // insert_or_assign replaces any part already stored under that name.
  report.as_object()->insert_or_assign(trust::kNativeRecoveryPart, localstate::report_write_registry(context));
  return report;
}

util::Result<util::JsonValue> apply_disposition_hex(const localstate::LocalContext& context,
                                                    std::string_view disposition_hex) {
  const auto outcome = settlement::apply_disposition(context, disposition_hex);
  if (!outcome) return outcome.error();
  return outcome->to_value();
}

}  // namespace kestrane::bin

#pragma once

#include <string_view>

#include "activation/activation_plan.h"
#include "activation/install_layout.h"
#include "util/bytes.h"
#include "util/json_value.h"
#include "util/result.h"

// The receipts log of one install run: one canonical JSON line per completed
// step, each durable before the next step starts. Nothing ever rewrites it.
namespace kestrane::activation {

// Appends `event` (a JSON object) to the run's existing log at `receipt` as one
// canonical line, then flushes the log and the volume.
util::Result<void> append_receipt_event(const InstallContext& context, const Target& receipt,
                                        const util::JsonValue& event);

// Checks one log read back from disk, named by `execution_id`, against the
// current run's plan: every line canonical and of a known kind, the first one
// the begin line of that run's release, root and operator.
util::Result<void> check_receipt_log(util::ByteView log, std::string_view execution_id, const ActivationPlan& plan);

}  // namespace kestrane::activation

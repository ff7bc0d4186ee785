#pragma once

#include "activation/activation_plan.h"
#include "activation/activation_result.h"
#include "activation/install_layout.h"
#include "util/result.h"

namespace kestrane::activation {

// Decides what the run does with the machine: verify an existing installation
// without change, refuse a half-present one, report readiness, or (with
// `install`) install the read-only prerequisites. Never deletes anything.
util::Result<ActivationResult> activate_or_verify(InstallContext& context, const ActivationPlan& plan, bool install);

// The install proper, once the run's receipts log holds its begin line: the
// marker, the read-only folders and files, the native folder, each recorded.
util::Result<void> install_read_only_prerequisites(const ActivationPlan& plan, InstallContext& context,
                                                   const Target& receipt);

}  // namespace kestrane::activation

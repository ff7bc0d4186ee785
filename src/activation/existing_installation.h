#pragma once

#include "activation/activation_plan.h"
#include "activation/install_layout.h"
#include "util/result.h"

namespace kestrane::activation {

// Holds what lies under the two install roots against the verified plan and
// refuses the first difference. Changes nothing; no handle outlives the call.
util::Result<void> inspect_existing_installation(const InstallContext& context, const ActivationPlan& plan);

}  // namespace kestrane::activation

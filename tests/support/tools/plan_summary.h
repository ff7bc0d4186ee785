#pragma once

#include <string>

#include "activation/activation_plan.h"

namespace kestrane::test_support {

// What a verified package's plan holds, one fact a line (the contents as
// digests, the held files as the digests of their bytes), without the
// execution id, so that a test can compare a whole plan with the one expected.
std::string plan_summary(const activation::ActivationPlan& plan);

}  // namespace kestrane::test_support

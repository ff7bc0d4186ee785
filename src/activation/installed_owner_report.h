#pragma once

#include <string_view>

#include "util/result.h"

namespace kestrane::activation {

// Runs the installed owner program at `owner_path` for its local-state
// report, as the helper itself runs (its working folder and environment, no
// input), reading its output and its errors together as they come so that
// neither pipe can stall it, for as long as it runs and however much it
// prints. The report must have read every part of the native state.
util::Result<void> check_installed_owner_report(std::string_view owner_path);

}  // namespace kestrane::activation

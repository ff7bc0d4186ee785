#pragma once

#include <string_view>

#include "activation/activation_plan.h"
#include "activation/install_layout.h"
#include "util/error_code.h"
#include "util/json_value.h"

// The lines an install run appends to its receipts log, as JSON objects with
// their fixed members.
namespace kestrane::activation {

inline constexpr std::string_view kInstallationEventSchema = "native-build08-installation-event/1";

// The first line of every log: which release, root and operator this run installs for.
util::JsonValue activation_begin_event(const ActivationPlan& plan);
util::JsonValue directory_created_event(const Target& target);
// `sha256` is the lower-hex digest of exactly the bytes committed to `target`.
util::JsonValue file_committed_event(const Target& target, std::string_view sha256);
// The last line of a completed install.
util::JsonValue prerequisites_installed_event();
// The last line of an install that failed with `error`; nothing was rolled back.
util::JsonValue interrupted_event(util::Code error);

}  // namespace kestrane::activation

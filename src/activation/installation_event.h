#pragma once

#include <array>
#include <string_view>

#include "activation/activation_plan.h"
#include "activation/install_layout.h"
#include "util/json_value.h"

// The lines of the receipts log: one JSON object per completed install step,
// its kind named by the member "event". Every line says that no request went
// to a PLC and that the native state was left as it was.
namespace kestrane::activation {

inline constexpr std::string_view kInstallationEventSchema = "native-build08-installation-event/1";

inline constexpr std::string_view kActivationBeginEvent = "activation_begin";
inline constexpr std::string_view kDirectoryCreatedEvent = "directory_created";
inline constexpr std::string_view kFileCommittedEvent = "file_committed_create_new";
inline constexpr std::string_view kPrerequisitesInstalledEvent = "read_only_prerequisites_installed";
inline constexpr std::string_view kInterruptedEvent = "interrupted_preserve_no_rollback";

inline constexpr std::array<std::string_view, 5> kInstallationEventKinds = {
    kActivationBeginEvent, kDirectoryCreatedEvent, kFileCommittedEvent, kPrerequisitesInstalledEvent,
    kInterruptedEvent};

// The first line of every log: the run, its release, root and operator.
util::JsonValue activation_begin_event(const ActivationPlan& plan);
util::JsonValue directory_created_event(const Target& target);
// `sha256`: the lower-hex digest of exactly the bytes committed to `target`.
util::JsonValue file_committed_event(const Target& target, std::string_view sha256);
// The last line of a completed install.
util::JsonValue prerequisites_installed_event();
// The last line of a failed install: `error` is the step's code text.
util::JsonValue interrupted_event(std::string_view error);

}  // namespace kestrane::activation

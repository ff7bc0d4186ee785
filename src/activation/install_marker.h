#pragma once

#include <string>
#include <string_view>

#include "activation/activation_plan.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::activation {

inline constexpr std::string_view kInstallMarkerSchema = "native-build08-install-marker/1";
inline constexpr std::string_view kInstallMarkerProject = "mirrowen";

// What an installation says about itself in "installation.marker.json": the
// release, root, operator and policies it was installed for.
struct InstallMarker {
  std::string operator_sid;
  std::string product_sha256;
  std::string public_root_sha256;
  std::string release_sha256;
  std::string site_sha256;
  std::string trust_sha256;
};

InstallMarker install_marker_of(const ActivationPlan& plan);

// The marker file's bytes: canonical JSON with the fixed schema and project,
// and no line feed after it.
util::Result<util::Bytes> install_marker_bytes(const InstallMarker& marker);

}  // namespace kestrane::activation

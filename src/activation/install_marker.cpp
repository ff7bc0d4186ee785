/*
 * Builds the installation marker from a plan and writes it as canonical JSON.
 */
#include "activation/install_marker.h"

#include "util/canonical_json.h"
#include "util/json_value.h"

namespace kestrane::activation {

InstallMarker install_marker_of(const ActivationPlan& plan) {
  // Positional, so the order must follow InstallMarker's fields; the plan's root_sha256 becomes
  // public_root_sha256.
  return {plan.operator_sid, plan.release.product_sha256, plan.root_sha256, plan.release_sha256, plan.site_sha256,
          plan.trust_sha256};
}

util::Result<util::Bytes> install_marker_bytes(const InstallMarker& marker) {
  // Eight members, inserted in ascending key order.
  util::JsonObject object;
  object.insert_or_assign("operator_sid", marker.operator_sid);
  object.insert_or_assign("product_sha256", marker.product_sha256);
  object.insert_or_assign("project", kInstallMarkerProject);
  object.insert_or_assign("public_root_sha256", marker.public_root_sha256);
  object.insert_or_assign("release_sha256", marker.release_sha256);
  object.insert_or_assign("schema", kInstallMarkerSchema);
  object.insert_or_assign("site_sha256", marker.site_sha256);
  object.insert_or_assign("trust_sha256", marker.trust_sha256);
  return util::serialize_canonical_json(util::JsonValue(std::move(object)));
}

}  // namespace kestrane::activation

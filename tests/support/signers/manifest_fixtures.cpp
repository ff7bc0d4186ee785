/*
 * Builds session manifests for tests. valid_read_manifest fills a binding whose session, digests
 * and context all come from the fixtures the other signers use. valid_write_manifest makes it a
 * single-write binding that carries a signed fixture confirmation, and the text functions
 * serialise it. manifest_refused_with looks up a one-edit change by refusal code in a static table
 * and applies it to a binding the caller passes in.
 */
#include "support/signers/manifest_fixtures.h"

#include <functional>
#include <utility>
#include <vector>

#include "profile/profile_document.h"
#include "profile/profile_pins.h"
#include "support/record_json.h"
#include "support/signers/site_fixtures.h"
#include "util/hex.h"
#include "util/json_record.h"

namespace kestrane::test_support {
namespace {

constexpr std::string_view kContext = "fixture supervisor context";

struct ManifestKnob {
  std::string_view code;
  std::function<void(profile::SessionBinding&)> edit;
};

const std::vector<ManifestKnob>& manifest_knobs() {
  using profile::SessionBinding;
  // Each edit breaks one rule. The edits are an odd-length context hex, epoch 0, a budget of 5001
  // (one past the valid 5000), a close reserve of 24, port 0, profile version 2, trust policy seq
  // 0, or a flipped operation class.
  static const std::vector<ManifestKnob> knobs = {
      {"MANIFEST_CONTEXT_INVALID", [](SessionBinding& b) { b.context_hex.pop_back(); }},
      {"MANIFEST_IDENTITY_INVALID", [](SessionBinding& b) { b.epoch = 0; }},
      {"MANIFEST_BUDGET_OUTSIDE_B5_LIMIT", [](SessionBinding& b) { b.budget_ms = 5001; }},
      {"MANIFEST_TIMING_KNOBS_INVALID", [](SessionBinding& b) { b.close_reserve_ms = 24; }},
      {"MANIFEST_ENDPOINT_INVALID", [](SessionBinding& b) { b.endpoint.port = 0; }},
      {"MANIFEST_PROFILE_MISMATCH", [](SessionBinding& b) { b.profile.version = 2; }},
      {"MANIFEST_LOCAL_STATE_REF_INVALID", [](SessionBinding& b) { b.trust_policy.seq = 0; }},
      {"MANIFEST_CONFIRMATION_CLASS_MISMATCH",
       [](SessionBinding& b) {
         // Flips whichever class the binding holds, so it works on both the read and the write
         // manifest.
         b.operation_class = b.operation_class == profile::OperationClass::read_refresh
                                 ? profile::OperationClass::single_write
                                 : profile::OperationClass::read_refresh;
       }},
  };
  return knobs;
}

}  // namespace

profile::SessionBinding valid_read_manifest() {
  profile::SessionBinding b;
  b.schema = std::string(profile::kManifestSchema);
  b.operation_id = std::string(kFixtureOperation);
  b.lease_id = "lease-0001";
  b.epoch = 1;
  b.operation_class = profile::OperationClass::read_refresh;
  b.tenant_id = std::string(kFixtureTenant);
  b.site_id = std::string(kFixtureSite);
  b.device_id = std::string(kFixtureDevice);
  b.endpoint = {std::string(kFixtureIpv4), kFixturePort};
  b.profile = {std::string(profile::kProfileFamily), profile::kProfileVersion,
               std::string(profile::EXPECTED_PROFILE_SHA256)};
  // Both digests cover revision-1 fixture texts. The trust policy digest covers the same payload
  // confirmation_trust_policy verifies, with seq 1 as in the confirmation record.
  b.site_policy = {1, payload_digest(site_files(1).policy)};
  b.trust_policy = {1, payload_digest(policy_payload_text(confirmation_policy_payload()))};
  b.budget_ms = 5000;
  b.close_reserve_ms = 100;
  b.exchange_min_ms = 50;
  // The hex and the digest both come from kContext, so they agree.
  b.context_hex = hex_of(util::as_bytes(kContext));
  b.context_sha256 = payload_digest(kContext);
  return b;
}

profile::SessionBinding valid_write_manifest(std::int64_t issued_unix) {
  profile::SessionBinding b = valid_read_manifest();
  b.operation_class = profile::OperationClass::single_write;
  // The confirmation names the same tenant, site, device, operation and endpoint as this manifest.
  b.write_confirmation = confirmation_ref(valid_confirmation_record(issued_unix));
  return b;
}

std::string manifest_text(const profile::SessionBinding& binding) {
  const util::Bytes bytes = util::serialize_record_bytes(binding);
  return std::string(bytes.begin(), bytes.end());
}

std::string manifest_array_text(const profile::SessionBinding& binding) {
  const util::Bytes bytes = util::serialize_json_value_bytes(json_array_of(binding));
  return std::string(bytes.begin(), bytes.end());
}

// binding is taken by value, so the caller's manifest is left untouched. Only the first matching
// knob is applied, and an unknown code gives nullopt.
std::optional<profile::SessionBinding> manifest_refused_with(std::string_view code, profile::SessionBinding binding) {
  for (const ManifestKnob& knob : manifest_knobs()) {
    if (knob.code != code) continue;
    knob.edit(binding);
    return binding;
  }
  return std::nullopt;
}

}  // namespace kestrane::test_support

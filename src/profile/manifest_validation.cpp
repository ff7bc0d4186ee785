/*
 * Validates a session binding through a chain of small predicates, each tied to one code, and
 * decodes the context hex once so the digest test can reuse the decoded bytes.
 */
#include "profile/manifest_validation.h"

#include "profile/codes.h"
#include "profile/profile_document.h"
#include "util/hex.h"
#include "util/text_forms.h"

namespace kestrane::profile {
namespace {

constexpr std::size_t kMaxContextBytes = 8192;
constexpr std::uint64_t kMaxBudgetMs = 5000;
constexpr std::uint64_t kMinCloseReserveMs = 25;
constexpr std::uint64_t kMaxKnobMs = 2000;

bool identity_holds(const SessionBinding& b) {
  // The epoch must be nonzero, every id must pass util::is_identifier, and the schema must be
  // exactly kManifestSchema.
  return b.schema == kManifestSchema && util::is_identifier(b.operation_id) && util::is_identifier(b.lease_id) &&
         b.epoch != 0 && util::is_identifier(b.tenant_id) && util::is_identifier(b.site_id) &&
         util::is_identifier(b.device_id);
}

// Both knobs are bounded before they are added, so the sum cannot overflow.
bool timing_knobs_hold(const SessionBinding& b) {
  // The smallest legal knobs, 25 and 1, need a budget of at least 26 ms; with the budget capped at
  // 5000, a reserve of 2000 plus a minimum of 2000 still fits.
  if (b.close_reserve_ms < kMinCloseReserveMs || b.close_reserve_ms > kMaxKnobMs) return false;
  if (b.exchange_min_ms < 1 || b.exchange_min_ms > kMaxKnobMs) return false;
  return b.close_reserve_ms + b.exchange_min_ms <= b.budget_ms;
}

bool endpoint_holds(const Endpoint& endpoint) {
  return util::parse_ipv4_dotted(endpoint.ipv4).has_value() && endpoint.port != 0;
}

bool profile_holds(const ProfileRef& profile) {
  return profile.family == kProfileFamily && profile.version == kProfileVersion &&
         profile.sha256 == EXPECTED_PROFILE_SHA256;
}

bool local_state_refs_hold(const SessionBinding& b) {
  return util::is_sha256_hex(b.site_policy.sha256) && util::is_sha256_hex(b.trust_policy.sha256) &&
         b.site_policy.revision != 0 && b.trust_policy.seq != 0;
}

}  // namespace

util::Result<void> validate_owner_manifest(const SessionBinding& binding) {
  // Decoding stops at 8192 bytes; hex that fails to decode or decodes to nothing gets the context
  // code before any other test.
  const auto context = util::decode_hex_bounded(binding.context_hex, kMaxContextBytes);
  if (!context || context->empty()) return codes::MANIFEST_CONTEXT_INVALID;
  if (!identity_holds(binding)) return codes::MANIFEST_IDENTITY_INVALID;
  // Tested before the knobs, so their sum is compared with a budget already between 1 and 5000 ms.
  if (binding.budget_ms < 1 || binding.budget_ms > kMaxBudgetMs) return codes::MANIFEST_BUDGET_OUTSIDE_B5_LIMIT;
  if (!timing_knobs_hold(binding)) return codes::MANIFEST_TIMING_KNOBS_INVALID;
  // The digest is always lower-case hex, so equality also proves the text's form.
  if (binding.context_sha256 != util::sha256_hex(*context)) return codes::MANIFEST_CONTEXT_INVALID;
  if (!endpoint_holds(binding.endpoint)) return codes::MANIFEST_ENDPOINT_INVALID;
  if (!profile_holds(binding.profile)) return codes::MANIFEST_PROFILE_MISMATCH;
  if (!local_state_refs_hold(binding)) return codes::MANIFEST_LOCAL_STATE_REF_INVALID;
  const bool single_write = binding.operation_class == OperationClass::single_write;
  // A write confirmation must be present for single_write and absent for every other class.
  if (binding.write_confirmation.has_value() != single_write) return codes::MANIFEST_CONFIRMATION_CLASS_MISMATCH;
  return {};
}

}  // namespace kestrane::profile

// Opening a new operation session: every check in its fixed order, the first
// failing one deciding, and from the comparison with the installed state on a
// refusal that leaves the operation on record.

#include <optional>
#include <utility>

#include "exchange/plc_socket.h"
#include "guards/random_id.h"
#include "localstate/native_names.h"
#include "localstate/native_state.h"
#include "localstate/policy_loading.h"
#include "owner/codes.h"
#include "owner/endpoint_lock.h"
#include "owner/open_refusal.h"
#include "owner/owner_session.h"
#include "owner/profile_self_check.h"
#include "owner/write_open.h"
#include "platform/clock.h"
#include "profile/manifest_validation.h"

namespace kestrane::owner {
namespace {

// What the open holds the manifest against, loaded at one wall-clock reading.
struct InstalledState {
  trust::SitePolicy site;
  localstate::TrustPolicyState trust;
  std::optional<localstate::NativeState> native;  // released before the journal is created
};

// Loads in dependency order: the site policy, then the trust policy at `now`, then the native
// state checked against the site, the trust chain's policy and its payload digests. Site and trust
// failures pass on their code alone. A native-state failure is first recorded as a trust
// rejection, and the code that recording returns is what the caller sees.
util::Result<InstalledState> load_installed_state(const localstate::LocalContext& context, std::int64_t now) {
  auto site = localstate::load_site_policy(context);
  if (!site) return util::code_only(site.error());
  auto trust = localstate::load_trust_policy_with_updates(context, now, true);
  if (!trust) return util::code_only(trust.error());
  auto native = localstate::load_native_state(context, *site, trust->chain.policy, trust->chain.payload_digests, now);
  if (!native) return util::ErrorCode(record_trust_rejection_at_open(context, *trust, now, native.error().code));
  return InstalledState{std::move(*site), std::move(*trust), std::move(*native)};
}

// The manifest names the installed policies, this site, and an endpoint on a
// private network that the site's rules allow.
util::Result<void> check_against_installed(const profile::SessionBinding& binding, const trust::SitePolicy& site,
                                           const trust::TrustPolicy& trust) {
  // All four pins must match before the site id is looked at, so a stale policy reports a state
  // mismatch even when the site id also differs.
  if (binding.site_policy.revision != site.revision || binding.site_policy.sha256 != site.policy_sha256 ||
      binding.trust_policy.seq != trust.seq || binding.trust_policy.sha256 != trust.policy_sha256) {
    return codes::MANIFEST_LOCAL_STATE_MISMATCH;
  }
  if (binding.site_id != site.site_id) return codes::MANIFEST_SITE_NOT_LOCAL_SITE;
  // An endpoint with no IPv4 form, a public address, and an address and port that the site's rules
  // do not allow all give the same code.
  const auto address = binding.endpoint_ipv4();
  if (!address || !exchange::is_private_ipv4(*address) ||
      !trust::site_endpoints_allow(site, *address, binding.endpoint.port)) {
    return codes::ENDPOINT_NOT_IN_SITE_POLICY;
  }
  return {};
}

}  // namespace

util::Result<OwnerSession> OwnerSession::open_new(localstate::LocalContext context, profile::SessionBinding binding,
                                                  std::string manifest_sha256) {
  // Read before any check, so the time spent validating and loading counts against the session's
  // budget.
  const std::chrono::nanoseconds start = platform::monotonic_now();
  if (auto valid = profile::validate_owner_manifest(binding); !valid) return util::code_only(valid.error());
  if (auto proved = profile_self_check(); !proved) return proved.error();
  // This one wall-clock reading serves the policy loads, write admission and confirmation
  // consumption alike.
  const std::int64_t now = wall_clock_unix_ms();
  auto installed = load_installed_state(context, now);
  if (!installed) return installed.error();

  // Failures before this point return without any record; from here on, a refusal can be journaled
  // under this directory and id.
  const std::string dir = localstate::operation_journal_dir(context, binding.operation_id);
  const auto journal_id = guards::random_hex_id();
  if (!journal_id) return util::code_only(journal_id.error());
  // Writes a refusal journal for the code and returns the code that journal_open_refusal reports.
  const auto refuse = [&](util::Code code) {
    return util::ErrorCode(journal_open_refusal(dir, *journal_id, binding, manifest_sha256, code));
  };
  if (auto held = check_against_installed(binding, installed->site, installed->trust.chain.policy); !held) {
    return refuse(held.error().code);
  }
  auto lock = lock_endpoint(context, binding);
  // Only a held lock leaves a refusal on record; any other locking error is returned as it is.
  if (!lock) return lock.error().code == codes::ENDPOINT_LOCKED ? refuse(lock.error().code) : lock.error();

  std::optional<trust::ConfirmedWrite> confirmed;
  // Read-refresh sessions keep this default; only a single write narrows it to its key's trust
  // limit.
  std::int64_t key_trust_limit = kNoKeyTrustLimit;
  if (binding.operation_class == profile::OperationClass::single_write) {
    const trust::TrustPolicy& trust = installed->trust.chain.policy;
    auto admitted = admit_write(context, binding, installed->site, trust, *installed->native, now);
    if (!admitted) return refuse(admitted.error().code);
    // Consumption comes after admission and, unlike admission, fails without leaving a refusal
    // record.
    if (auto consumed = consume_confirmation(*installed->native, binding, manifest_sha256, *journal_id, now);
        !consumed) {
      return consumed.error();
    }
    key_trust_limit = key_trust_not_after(trust, *admitted);
    confirmed = *admitted;
  }
  installed->native.reset();

  auto journal = journal::Journal::create(dir, *journal_id, binding, manifest_sha256);
  if (!journal) return util::code_only(journal.error());
  // The window starts at `start`, not at the present, and spans the manifest's budget;
  // recover_existing passes no window and true in the last slot.
  return OwnerSession(Parts{std::move(context), std::move(*journal), std::move(*lock),
                            window_from(start, binding.budget_ms), confirmed, key_trust_limit, false});
}

}  // namespace kestrane::owner

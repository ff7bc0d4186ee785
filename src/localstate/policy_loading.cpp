/*
 * Loads the site policy and the trust policy from disk on each call, checking the data roots, then
 * each folder, then each file by its mode before reading the file within a fixed bound. The site
 * policy is validated and then verified against its audit chain. The trust policy needs the
 * compiled root, then takes the installed chain and applies any pending update from the trust
 * updates folder in memory. Refusals that concern the update go through refuse_update, which
 * records a trust event when asked, using the installed chain's line-feed count as the installed
 * sequence.
 */
#include "localstate/policy_loading.h"

#include <algorithm>

#include "chained_log/directory_probe.h"
#include "guards/guarded_file.h"
#include "guards/not_found.h"
#include "localstate/codes.h"
#include "localstate/native_dirs.h"
#include "localstate/native_records.h"
#include "localstate/stored_time.h"
#include "localstate/trust_events.h"
#include "platform/directory.h"
#include "trust/codes.h"
#include "trust/compiled_root.h"
#include "trust/site_audit_chain.h"
#include "util/hex.h"
#include "util/path_text.h"
#include "util/unix_time.h"

namespace kestrane::localstate {
namespace {

using util::join_path;

// The installed chain, read once the data root, the trust folder and the
// file have passed their site-mode checks.
util::Result<util::Bytes> read_installed_chain(const LocalContext& context) {
  // The order matters: roots, then folder, then file, so no file is read beneath a folder that
  // failed its check.
  if (auto roots = check_data_roots(context); !roots) return roots.error();
  if (auto folder = check_site_object(context, context.trust); !folder) return folder.error();
  const std::string path = join_path(context.trust, kTrustChainFile);
  if (auto checked = check_site_object(context, path); !checked) return checked.error();
  return guards::read_guarded_file(path, kTrustChainBound);
}

// The pending update: none, its bytes, or why it could not be read.
util::Result<std::optional<util::Bytes>> read_pending_update(const LocalContext& context) {
  // A missing trust updates folder means there is no pending update, not an error; only a failed
  // probe is returned.
  const std::string folder = native_member_path(context, kTrustUpdatesMember);
  const auto presence = chained_log::probe_log_directory(folder);
  if (!presence) return presence.error();
  if (*presence == chained_log::DirectoryPresence::absent) return std::optional<util::Bytes>();
  if (auto checked = check_native_object(context, folder); !checked) return checked.error();

  const std::string file = trust_updates_chain_path(context);
  const auto attributes = platform::path_attributes_no_follow(file);
  if (!attributes) {
    // A folder without the chain file also means no update; any other attribute failure is
    // reported as TRUST_UPDATE_METADATA_FAILED with the OS error kept.
    if (guards::is_not_found(attributes.error())) return std::optional<util::Bytes>();
    return util::ErrorCode(codes::TRUST_UPDATE_METADATA_FAILED, attributes.error().os_error);
  }
  if (auto checked = check_native_object(context, file); !checked) return checked.error();
  auto bytes = guards::read_guarded_file(file, kTrustChainBound);
  if (!bytes) return bytes.error();
  return std::optional<util::Bytes>(std::move(*bytes));
}

// The result is recorded as installed_seq: a chain of three lines, each ending in a line feed,
// gives 3.
std::uint64_t count_line_feeds(const util::Bytes& chain) {
  return static_cast<std::uint64_t>(std::count(chain.begin(), chain.end(), std::uint8_t{'\n'}));
}

// Bundles the flag, the installed sequence and the time, so every refusal path records the same
// values.
struct Recording {
  bool wanted = false;
  std::uint64_t installed_seq = 0;
  std::int64_t now_unix_ms = 0;
};

// A refused update is reported as `reported`, once it is recorded under
// `code` when recording is wanted; a refusal that cannot be recorded says so.
util::ErrorCode refuse_update(const LocalContext& context, const Recording& recording, util::Code code,
                              std::string_view updates_sha256, util::ErrorCode reported) {
  // When recording is not wanted, or the record succeeds, the caller's reported error comes back
  // unchanged.
  if (recording.wanted &&
      !record_trust_rejection(context, code, recording.installed_seq, updates_sha256, recording.now_unix_ms)) {
    return codes::TRUST_UPDATE_REJECTED_NOT_RECORDED;
  }
  return reported;
}

}  // namespace

// Both files pass their checks before either is read, and the audit chain is verified against the
// raw policy bytes as well as the parsed policy.
util::Result<trust::SitePolicy> load_site_policy(const LocalContext& context) {
  if (auto roots = check_data_roots(context); !roots) return roots.error();
  if (auto folder = check_site_object(context, context.site); !folder) return folder.error();
  const std::string policy_path = join_path(context.site, kSitePolicyFile);
  const std::string audit_path = join_path(context.site, kSiteAuditFile);
  if (auto checked = check_site_object(context, policy_path); !checked) return checked.error();
  if (auto checked = check_site_object(context, audit_path); !checked) return checked.error();
  const auto policy_bytes = guards::read_guarded_file(policy_path, kSitePolicyBound);
  if (!policy_bytes) return policy_bytes.error();
  const auto audit_bytes = guards::read_guarded_file(audit_path, kSiteAuditBound);
  if (!audit_bytes) return audit_bytes.error();
  auto policy = trust::validate_site_policy(*policy_bytes);
  if (!policy) return policy.error();
  if (auto audited = trust::verify_site_audit_chain(*audit_bytes, *policy_bytes, *policy); !audited) {
    return audited.error();
  }
  return policy;
}

util::Result<TrustPolicyState> load_trust_policy_with_updates(const LocalContext& context, std::int64_t now_unix_ms,
                                                              bool record) {
  // Without a compiled root, nothing is read from disk.
  const auto root = trust::compiled_trust_root();
  if (!root) return trust::codes::TRUST_ROOT_NOT_PROVISIONED;
  const auto installed = read_installed_chain(context);
  if (!installed) return installed.error();
  // The installed chain is read first, so a failure to read it returns its own error and is never
  // recorded as an update refusal.
  const Recording recording{record, count_line_feeds(*installed), now_unix_ms};

  // An update that cannot be read is refused before the chain is verified.
  const auto update = read_pending_update(context);
  // An unreadable update is recorded under its own code, with kUpdatesUnreadable in the digest
  // field, and the read error itself is returned.
  if (!update) return refuse_update(context, recording, update.error().code, kUpdatesUnreadable, update.error());
  std::optional<std::string> updates_sha256;
  // The digest is taken over the raw bytes before verification, so a refused update is recorded
  // under the digest of exactly what was read.
  if (*update) updates_sha256 = util::sha256_hex(**update);

  const std::optional<util::ByteView> update_bytes = *update ? std::optional<util::ByteView>(**update) : std::nullopt;
  // The clock is passed in whole seconds, floored: for example, 1,999 ms becomes 1 s.
  auto loaded = trust::load_trust_policy_chain(*installed, update_bytes, *root, util::floor_unix_seconds(now_unix_ms));
  if (loaded) return TrustPolicyState{std::move(*loaded), std::move(updates_sha256)};
  const trust::TrustChainError& refusal = loaded.error();
  // A refusal not tied to the update is a fault of the installed chain; it is returned as it is
  // and is not recorded.
  if (!refusal.update_related) return refusal.code;
  // An update refusal is recorded under the chain's own code but is reported as
  // TRUST_UPDATE_REJECTED. kUpdatesNone is recorded when no update file was read.
  return refuse_update(context, recording, refusal.code,
                       updates_sha256 ? std::string_view{*updates_sha256} : kUpdatesNone, codes::TRUST_UPDATE_REJECTED);
}

}  // namespace kestrane::localstate

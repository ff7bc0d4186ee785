/*
 * Builds the demo's signed world from the fixture signers: a two-revision site policy history and
 * a one-policy trust chain. These feed the data root laid out on disk, the first-install inputs,
 * and the manifests that pin those same policies by digest. Each policy is rebuilt from the
 * fixtures on every call, so manifest digests are taken over texts from the same builders that
 * produce the written files. Files are only ever created new, so the data root and manifest paths
 * must not exist yet.
 */
#include "support/tools/demo_world.h"

#include <utility>
#include <vector>

#include "localstate/data_roots.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "support/fake_plc/private_network.h"
#include "support/signers/confirmation_fixtures.h"
#include "support/signers/disposition_signer.h"
#include "support/signers/manifest_fixtures.h"
#include "support/signers/release_package.h"
#include "support/signers/site_fixtures.h"
#include "support/signers/trust_signer.h"
#include "util/json_record.h"
#include "util/path_text.h"

namespace kestrane::test_support {
namespace {

// The demo's keys: the confirming key of the fixture confirmations, and a
// key that signs fence dispositions only.
constexpr std::string_view kDisposerLabel = "disposer";

// The demo's site policy: revision 1 as a release installs it (a rule for
// the fake PLC's address, no write allowed), and revision 2 with which the
// site administrator enables writes (the fixture's allowlist, room for every
// write of the demo).
std::vector<trust::PolicyFile> demo_site_history() {
  // Both revisions get the PLC rule, a single-host /32 range at kDemoPlcPort (502), so the
  // endpoint is allowed before and after writes are enabled.
  auto history = site_policy_history(2);
  for (trust::PolicyFile& revision : history) {
    revision.plc_endpoints.push_back({std::string(kPlcAddress) + "/32", kDemoPlcPort});
  }
  // Only revision 1 loses its allowlist, and it is sealed again after the change; revision 2 keeps
  // the fixture's allowlist.
  history[0].write_allowlist.allow.clear();
  seal_allowlist(history[0]);
  history[1].max_write_operations_per_hour = 60;
  // Relinking comes after every edit, so the chain is computed over the edited revisions.
  relink_history(history);
  return history;
}

// The policy file of `revision` (1 or 2) with the audit chain up to it.
SiteFiles demo_site_files(std::size_t revision) {
  auto history = demo_site_history();
  // Truncating keeps the first `revision` entries: revision 1 gives the release's policy with an
  // audit chain over that revision alone, and revision 2 gives the enabled policy with both.
  history.resize(revision);
  return SiteFiles{site_policy_text(history.back()), chain_file(audit_lines(audit_records(history)))};
}

trust::PolicyPayload demo_trust_policy() {
  auto policies = chain_policies(1);
  policies[0].operation_authority_keys = {authority_key_entry(kConfirmingKeyLabel, "write_confirmation"),
                                          authority_key_entry(kDisposerLabel, "fence_disposition")};
  // Relinked after the authority keys are set, so the chain reflects the edited policy.
  relink(policies);
  return policies[0];
}

std::string demo_trust_chain() { return chain_file(trust_lines({demo_trust_policy()})); }

std::string created_folder(const std::string& path) {
  // Returns an empty string on success and the reason otherwise, as every helper and exported
  // function here does.
  if (auto made = platform::create_directory(path); !made) {
    return "cannot create " + path + ": " + std::string(made.error().code.text());
  }
  return {};
}

std::string created_file(const std::string& path, std::string_view content) {
  // create_new makes the open fail if the file already exists, and Share::none keeps others from
  // opening it while it is written.
  const auto file = platform::open_file(path, platform::Access::read | platform::Access::write, platform::Share::none,
                                        platform::Disposition::create_new, platform::OpenFlags::open_reparse_point);
  if (!file) return "cannot create " + path + ": " + std::string(file.error().code.text());
  util::ByteView rest = util::as_bytes(content);
  while (!rest.empty()) {
    const auto written = platform::write(*file, rest);
    // A write that reports zero bytes ends the loop as a failure, since the remaining bytes would
    // otherwise never shrink.
    if (!written || *written == 0) return "cannot write " + path;
    rest = rest.subspan(*written);
  }
  if (!platform::flush(*file)) return "cannot flush " + path;
  return {};
}

}  // namespace

std::string lay_out_demo_data_root() {
  const localstate::DataRoots roots = localstate::data_roots();
  const SiteFiles site = demo_site_files(2);
  const std::string chain = demo_trust_chain();
  const std::vector<std::pair<std::string, std::string_view>> files = {
      {util::join_path(roots.site, localstate::kSitePolicyFile), site.policy},
      {util::join_path(roots.site, localstate::kSiteAuditFile), site.audit},
      {util::join_path(roots.trust, localstate::kTrustChainFile), chain}};
  // Folders are created parents first, so each exists before its child; native gets no file and
  // stays empty.
  for (const std::string& folder :
       {std::string("C:\\ProgramData"), roots.roots.front(), roots.site, roots.trust, roots.native}) {
    if (std::string failure = created_folder(folder); !failure.empty()) return failure;
  }
  // Files are written only after every folder exists, and the first failure stops the layout.
  for (const auto& [path, content] : files) {
    if (std::string failure = created_file(path, content); !failure.empty()) return failure;
  }
  return {};
}

std::string make_supervisor_folder() { return created_folder(std::string(kSupervisorFolder)); }

FirstInstallInputs demo_first_install_inputs() {
  SiteFiles site = demo_site_files(1);
  return {std::move(site.policy), std::move(site.audit), demo_trust_chain()};
}

SiteFiles demo_enabled_site_files() { return demo_site_files(2); }

profile::SessionBinding demo_read_manifest(std::string_view operation_id, std::size_t site_revision) {
  profile::SessionBinding binding = valid_read_manifest();
  binding.operation_id = std::string(operation_id);
  binding.endpoint = {std::string(kPlcAddress), kDemoPlcPort};
  // Regenerating the site files for this revision keeps the digest equal to that of the policy the
  // data root or first-install inputs carry.
  binding.site_policy = {site_revision, payload_digest(demo_site_files(site_revision).policy)};
  binding.trust_policy = {1, payload_digest(policy_payload_text(demo_trust_policy()))};
  return binding;
}

profile::SessionBinding demo_write_manifest(std::string_view operation_id, std::string_view confirmation_id,
                                            std::int64_t now_unix) {
  // Uses the default site revision 2, where writes are enabled.
  profile::SessionBinding binding = demo_read_manifest(operation_id);
  binding.operation_class = profile::OperationClass::single_write;
  // The confirmation is issued 10 s before now_unix, then bound to the demo's endpoint and ids
  // before its reference is taken.
  trust::WriteConfirmationRecord record = valid_confirmation_record(now_unix - 10);
  record.plc_endpoint = {std::string(kPlcAddress), kDemoPlcPort};
  record.operation_id = std::string(operation_id);
  record.confirmation_id = std::string(confirmation_id);
  binding.write_confirmation = confirmation_ref(record);
  return binding;
}

std::string write_manifest_file(const std::string& path, const profile::SessionBinding& binding) {
  return created_file(path, manifest_text(binding));
}

std::string demo_disposition_hex(std::string_view operation_id, std::string_view disposition_id,
                                 std::int64_t now_unix) {
  DispositionIssue issue;
  issue.signing.signer = authority_signing_key(kDisposerLabel);
  issue.payload.operation_id = std::string(operation_id);
  issue.payload.disposition_id = std::string(disposition_id);
  issue.payload.device_id = std::string(kFixtureDevice);
  issue.payload.site_id = std::string(kFixtureSite);
  // Issued 60 s before now_unix and expiring 240 s after it, a 300 s window: now 1000 gives 940 to
  // 1240.
  issue.payload.issued_utc = utc_text(now_unix - 60);
  issue.payload.expires_utc = utc_text(now_unix + 240);
  return disposition_envelope_hex(issue);
}

}  // namespace kestrane::test_support

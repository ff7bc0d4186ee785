/*
 * Assembles first-install release packages for tests. A Parts value holds each member's content
 * plus the Release record. made applies a knob's before-edit, seal writes the digests of the parts
 * into the release, and assemble serialises the release and maps member names to texts. The knob's
 * after-edit then tampers with the finished package. Since seal runs after the before-edit, those
 * edits keep the release digests matching, while after-edits leave them stale unless they
 * recompute them.
 */
#include "support/signers/release_package.h"

#include <cstdlib>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "activation/codes.h"
#include "activation/package_verification.h"
#include "profile/profile_pins.h"
#include "support/signers/site_fixtures.h"
#include "support/signers/trust_signer.h"
#include "trust/compiled_root.h"
#include "trust/installed_names.h"
#include "util/canonical_json.h"
#include "util/hex.h"
#include "util/json_record.h"
#include "util/json_value.h"

namespace kestrane::test_support {
namespace {

namespace codes = activation::codes;
using activation::Release;

trust::Ed25519PublicKey compiled_root() {
  const auto root = trust::compiled_trust_root();
  if (!root) std::abort();  // the test presets pin the test root
  return *root;
}

std::string sha256_of(std::string_view text) { return util::sha256_hex(util::as_bytes(text)); }

std::string json_text(const util::JsonValue& value) {
  const auto bytes = util::serialize_canonical_json(value);
  // Aborts rather than return partial text, since each fixture document here has to serialise.
  if (!bytes) std::abort();
  return {bytes->begin(), bytes->end()};
}

// The valid package reports true; the TRUE_PRODUCT_COMPILED_ROOT_MISMATCH knob plants a report
// built with false.
util::JsonValue build_report(bool root_configured) {
  util::JsonObject report;
  report.insert_or_assign("schema", std::string(trust::kBuildReportSchema));
  report.insert_or_assign("flavour", std::string(trust::kProductFlavour));
  report.insert_or_assign("root_configured", root_configured);
  report.insert_or_assign("public_root_sha256", util::sha256_hex(compiled_root()));
  report.insert_or_assign("profile_sha256", std::string(profile::EXPECTED_PROFILE_SHA256));
  return report;
}

// Emitted canonically, so its last byte is the closing brace that the CUSTODY_PUBLIC_SCHEMA knob
// pops.
std::string custody_receipt() {
  util::JsonObject receipt;
  receipt.insert_or_assign("public_root_sha256", util::sha256_hex(compiled_root()));
  receipt.insert_or_assign("custodian", "root ceremony, two officers");
  receipt.insert_or_assign("material", util::JsonArray{"public key", "key digest"});
  return json_text(receipt);
}

// A package before its release names the digests of its files.
struct Parts {
  // The defaults describe a valid package, except owner, which made fills from the programs, and
  // release, which made builds with release_for.
  FirstInstallInputs inputs = first_install_inputs();
  Release release;
  std::string custody = custody_receipt();
  std::string root_hex = util::encode_hex_lower(compiled_root());
  std::string verifier = "install verifier program, TEST ONLY\n";
  std::string owner;
  // Joined with newlines into the kStubOwnerPlan member; the valid plan is a single report step.
  std::vector<std::string> plan = {"report " + product_build_report()};
};

// The release names the digests of what the parts hold now.
void seal(Parts& parts) {
  // Overwrites the digests release_for set, so edits made to the parts before sealing stay
  // consistent with the release.
  Release& release = parts.release;
  release.custody_receipt_sha256 = sha256_of(parts.custody);
  release.product_sha256 = sha256_of(parts.owner);
  release.verifier_sha256 = sha256_of(parts.verifier);
  release.site_policy_sha256 = sha256_of(parts.inputs.site_policy);
  release.site_audit_sha256 = sha256_of(parts.inputs.site_audit);
  release.trust_chain_sha256 = sha256_of(parts.inputs.trust_chain);
}

ReleasePackage assemble(const Parts& parts) {
  ReleasePackage package;
  // Serialised only after seal, so the written release covers the parts as edited.
  const util::Bytes release = util::serialize_record_bytes(parts.release);
  package.files[std::string(activation::kReleaseMember.name)] = std::string(release.begin(), release.end());
  package.files[std::string(activation::kCustodyMember.name)] = parts.custody;
  package.files[std::string(activation::kRootMember.name)] = parts.root_hex;
  package.files[std::string(activation::kOwnerMember.name)] = parts.owner;
  package.files[std::string(activation::kVerifierMember.name)] = parts.verifier;
  package.files[std::string(activation::kSitePolicyMember.name)] = parts.inputs.site_policy;
  package.files[std::string(activation::kSiteAuditMember.name)] = parts.inputs.site_audit;
  package.files[std::string(activation::kTrustChainMember.name)] = parts.inputs.trust_chain;
  std::string plan;
  // Every step ends in a newline, the last one included.
  for (const std::string& step : parts.plan) plan += step + "\n";
  package.files[std::string(kStubOwnerPlan)] = plan;
  package.release_sha256 = sha256_of(package.files[std::string(activation::kReleaseMember.name)]);
  return package;
}

std::string& file(ReleasePackage& package, const activation::PackageMember& member) {
  // at throws std::out_of_range when the member has been erased.
  return package.files.at(std::string(member.name));
}

// One knob: a change to the parts before the release names their digests,
// and one to the package made from them.
struct Knob {
  std::string_view code;
  std::function<void(Parts&)> before = nullptr;
  std::function<void(ReleasePackage&)> after = nullptr;
};

// In the order verification meets the codes.
std::vector<Knob> knobs() {
  // Returns a reference into the package's map, so after-edits change the release member in place.
  const auto release_text = [](ReleasePackage& p) -> std::string& { return file(p, activation::kReleaseMember); };
  // Rebuilt on every call, not cached. Examples of the edits: the custody member erased, root_hex
  // given a newline or a bad first byte, or the release id rewritten after sealing. Others grow
  // the verifier by one byte after its digest was sealed, give the custody receipt a duplicate
  // material member, or make it an array. Still others add a trailing blank to the status, or add
  // plan steps that exit 2 or touch the site policy member.
  return {
      {codes::PACKAGE_FILE_HOLD.text(),
       {},
       [](ReleasePackage& p) { p.files.erase(std::string(activation::kCustodyMember.name)); }},
      {codes::PACKAGE_TYPE_LINK_OR_BOUND.text(), [](Parts& p) { p.root_hex += "\n"; }},
      {codes::ROOT_APPROVED_RELEASE_PIN.text(),
       {},
       [=](ReleasePackage& p) { release_text(p).replace(release_text(p).find("2026-12"), 7, "2026-11"); }},
      {codes::ROOT_RELEASE_SCHEMA.text(),
       {},
       [=](ReleasePackage& p) {
         // Adds one member before the last closing brace, then recomputes release_sha256 so the
         // package's release digest still matches the edited text.
         release_text(p).insert(release_text(p).rfind('}'), R"(,"comment":"fifteenth")");
         p.release_sha256 = sha256_of(release_text(p));
       }},
      {codes::ROOT_RELEASE_ARTIFACT_PIN.text(),
       {},
       [](ReleasePackage& p) { file(p, activation::kVerifierMember) += "x"; }},
      {codes::PUBLIC_ROOT_FILE.text(), [](Parts& p) { p.root_hex.front() = '\xFF'; }},
      {codes::COMPILED_ROOT_PUBLIC_FILE_MISMATCH.text(),
       [](Parts& p) {
         // Upper-cases only a to f, so the hex still decodes but is no longer lower case.
         for (char& c : p.root_hex) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
       }},
      {codes::CUSTODY_PUBLIC_SCHEMA.text(), [](Parts& p) { p.custody.pop_back(); }},
      // Private material in the first of two members of one name.
      {codes::NONPUBLIC_CUSTODY_RECEIPT.text(),
       [](Parts& p) { p.custody.insert(1, R"("material":{"Seed":"00"},"material":{"public":true},)"); }},
      {codes::CUSTODY_ROOT_MISMATCH.text(),
       [](Parts& p) { p.custody = "[\"" + util::sha256_hex(compiled_root()) + "\"]"; }},
      {codes::ROOT_RELEASE_BINDING.text(),
       [](Parts& p) { p.release.status = std::string(activation::kReleaseStatus) + " "; }},
      {codes::INITIAL_INSTALL_WRITE_ALLOWLIST_MUST_BE_EMPTY.text(),
       [](Parts& p) { p.inputs = first_install_inputs(true); }},
      {codes::ROOT_RELEASE_AUTHORITY_SCOPE.text(), [](Parts& p) { p.release.authority_id = "another-authority"; }},
      {codes::PRODUCT_BUILD_REPORT_REFUSED.text(), [](Parts& p) { p.plan.push_back("exit 2"); }},
      {codes::TRUE_PRODUCT_COMPILED_ROOT_MISMATCH.text(),
       [](Parts& p) { p.plan = {"report " + json_text(build_report(false))}; }},
      {codes::PACKAGE_CHANGED.text(),
       [](Parts& p) { p.plan.push_back("touch " + std::string(activation::kSitePolicyMember.name)); }},
  };
}

// Runs in order: defaults, then owner and release, the before-edit, seal, assemble and the
// after-edit. release_for sees the default inputs, but seal rewrites the input digests, so a
// before-edit that swaps the inputs still ends with matching digests.
ReleasePackage made(const Knob& knob, const PackagePrograms& programs) {
  Parts parts;
  parts.owner = programs.owner;
  parts.release = release_for(parts.inputs, programs.helper_sha256);
  if (knob.before) knob.before(parts);
  seal(parts);
  ReleasePackage package = assemble(parts);
  if (knob.after) knob.after(package);
  return package;
}

}  // namespace

activation::PolicyInputs FirstInstallInputs::view() const {
  return {util::as_bytes(site_policy), util::as_bytes(site_audit), util::as_bytes(trust_chain)};
}

// Cuts the one-revision history's allowlist to zero entries, or one. It then reseals that revision
// and relinks the history, so the audit chain follows the edited policy. The trust chain is the
// unedited one-line chain.
FirstInstallInputs first_install_inputs(bool allow_one_write) {
  auto history = site_policy_history(1);
  auto& allow = history.back().write_allowlist.allow;
  allow.resize(allow_one_write ? 1 : 0);
  seal_allowlist(history.back());
  relink_history(history);
  return {site_policy_text(history.back()), chain_file(audit_lines(audit_records(history))),
          chain_file(trust_lines(chain_policies(1)))};
}

// Takes the authority and server name from the one-line chain, repeats the given artifact digest
// in four fields, and digests the three input texts. Within made, seal later replaces several of
// these with digests of the actual parts.
Release release_for(const FirstInstallInputs& inputs, std::string_view artifact_sha256) {
  const auto policy = chain_policies(1).back();
  const std::string artifact(artifact_sha256);
  return Release{std::string(activation::kReleaseSchema),
                 std::string(activation::kReleaseStatus),
                 "release-2026-12",
                 policy.authority_id,
                 policy.server_name,
                 util::sha256_hex(compiled_root()),
                 artifact,
                 artifact,
                 artifact,
                 sha256_of(inputs.site_policy),
                 sha256_of(inputs.site_audit),
                 sha256_of(inputs.trust_chain),
                 std::string(profile::EXPECTED_PROFILE_SHA256),
                 artifact};
}

std::string product_build_report() { return json_text(build_report(true)); }

ReleasePackage release_package(const PackagePrograms& programs) { return made(Knob{}, programs); }

ReleasePackage release_package_with_custody(std::string custody, const PackagePrograms& programs) {
  // Captures custody by reference, which works because made runs the edit before this function
  // returns. The empty code is never looked up.
  return made(Knob{"", [&](Parts& p) { p.custody = std::move(custody); }}, programs);
}

ReleasePackage release_package_with_inputs(FirstInstallInputs inputs, const PackagePrograms& programs) {
  return made(Knob{"", [&](Parts& p) { p.inputs = std::move(inputs); }}, programs);
}

// Scans in verification order; an unknown code, an empty one included, gives nullopt.
std::optional<ReleasePackage> release_package_refused_with(std::string_view code, const PackagePrograms& programs) {
  for (const Knob& knob : knobs()) {
    if (knob.code == code) return made(knob, programs);
  }
  return std::nullopt;
}

}  // namespace kestrane::test_support

/*
 * Verifies a release package and turns it into an ActivationPlan. The steps run in order: check
 * the shape of the arguments, read and hold every member, check the release digest, the artifact
 * pins, the root file and the custody receipt, read the helper's own program against its pin, bind
 * the site, audit and chain files to the release at the current time, run the packaged owner for
 * its build report, draw an execution id, and confirm every held file is unchanged. The plan
 * carries copies of the verified bytes and takes the held files, so their handles stay open for as
 * long as the plan lives.
 */
#include "activation/package_verification.h"

#include <cstddef>
#include <utility>

#include "activation/codes.h"
#include "activation/owner_report_runner.h"
#include "activation/release_binding.h"
#include "guards/random_id.h"
#include "platform/clock.h"
#include "platform/program_path.h"
#include "profile/profile_pins.h"
#include "trust/installed_names.h"
#include "util/acl_policy.h"
#include "util/hex.h"
#include "util/json_parse.h"
#include "util/local_path_text.h"
#include "util/path_text.h"
#include "util/utf8.h"

namespace kestrane::activation {
namespace {

// Where each file stands among the held ones: the order of kPackageMembers.
enum HeldFile : std::size_t {
  // The values index `files`, so they must follow the order of kPackageMembers.
  release_file,
  custody_file,
  root_file,
  owner_file,
  verifier_file,
  site_file,
  audit_file,
  chain_file
};
// This ties the enum to the member count; the helper's own program is appended after them at index
// kPackageMembers.size().
static_assert(chain_file + 1 == kPackageMembers.size());

std::string_view text_of(const PackageFile& file) {
  // The bytes are viewed as text without checks; callers that need UTF-8 test for it themselves.
  return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
}

util::Result<void> check_arguments(std::string_view package_dir, std::string_view release_sha256,
                                   std::string_view operator_sid) {
  // Only the shape of each argument is checked here; whether the SID names a real account is not
  // checked in this file.
  if (!util::is_absolute_path(package_dir) || !util::is_account_sid(operator_sid) ||
      !util::is_sha256_hex(release_sha256)) {
    return codes::FIXED_PACKAGE_AND_SID_REQUIRED;
  }
  return {};
}

// All eight read and held before any content is looked at.
util::Result<std::vector<PackageFile>> read_package(std::string_view package_dir) {
  std::vector<PackageFile> files;
  // The extra slot is for the helper's own program, which is appended later.
  files.reserve(kPackageMembers.size() + 1);
  for (const PackageMember& member : kPackageMembers) {
    // Each member is read against its own bound; on the first failure the files read so far are
    // destroyed, which releases their handles.
    auto file = read_package_file(util::join_path(package_dir, member.name), member.bound);
    if (!file) return file.error();
    files.push_back(std::move(*file));
  }
  return files;
}

util::Result<void> check_artifact_pins(const Release& release, const std::vector<PackageFile>& files) {
  // Three digests are pinned by the release: the custody receipt, the owner program (the product)
  // and the verifier.
  if (util::sha256_hex(files[custody_file].bytes) != release.custody_receipt_sha256 ||
      util::sha256_hex(files[owner_file].bytes) != release.product_sha256 ||
      util::sha256_hex(files[verifier_file].bytes) != release.verifier_sha256) {
    return codes::ROOT_RELEASE_ARTIFACT_PIN;
  }
  return {};
}

util::Result<void> check_root_file(const PackageFile& file, const trust::Ed25519PublicKey& root) {
  const std::string_view text = text_of(file);
  if (!util::is_valid_utf8(text)) return codes::PUBLIC_ROOT_FILE;
  // Equal to the key's lower-case hex is exactly 64 characters of 0-9 and a-f.
  if (text != util::encode_hex_lower(root)) return codes::COMPILED_ROOT_PUBLIC_FILE_MISMATCH;
  return {};
}

// Read keeping every repeated member, so that the scan sees each one; the
// lookup of the root digest still takes the one read last.
util::Result<void> check_custody_receipt(const PackageFile& file, const Release& release) {
  const auto receipt = util::parse_json_text(file.bytes, util::RepeatedKeys::keep_all);
  if (!receipt) return codes::CUSTODY_PUBLIC_SCHEMA;
  if (auto scanned = scan_custody_receipt(*receipt); !scanned) return scanned.error();
  // The digest in the receipt must equal the one the release names.
  if (!util::has_text_member(*receipt, "public_root_sha256", release.public_root_sha256)) {
    return codes::CUSTODY_ROOT_MISMATCH;
  }
  return {};
}

util::Result<PackageFile> read_own_program(const Release& release) {
  const auto path = platform::program_path();
  if (!path) return util::ErrorCode(codes::HELPER_SELF_PATH, path.error().os_error);
  // The helper is held the same way as the package members and stays held through the plan.
  auto file = read_package_file(*path, kHelperProgramBound);
  if (!file) return file.error();
  if (util::sha256_hex(file->bytes) != release.activation_helper_sha256) return codes::ROOT_RELEASE_HELPER_PIN;
  return file;
}

// Whole seconds since the epoch, the floor of the clock's milliseconds.
util::Result<std::int64_t> unix_seconds_now() {
  const std::int64_t unix_ms = platform::system_time_unix_ms();
  // A time before the epoch is refused; for times not before it, integer division is the floor, so
  // 1999 ms gives 1 s.
  if (unix_ms < 0) return codes::SYSTEM_TIME;
  return unix_ms / 1000;
}

util::Result<ReleaseBinding> bind_release(const Release& release, const std::vector<PackageFile>& files,
                                          const trust::Ed25519PublicKey& root) {
  const auto now = unix_seconds_now();
  if (!now) return now.error();
  // The site, audit and chain bytes are passed in that order.
  return bind_root_approved_release(release, root,
                                    {files[site_file].bytes, files[audit_file].bytes, files[chain_file].bytes}, *now);
}

// The packaged owner must say it is a product build for this root and profile.
// What runs is the owner's bytes as read and pinned, whatever the package
// folder holds by now: the report speaks for the bytes the install copies. It
// runs in the package folder held above the owner, whatever the path names.
util::Result<void> check_owner_report(std::string_view package_dir, const PackageFile& owner, const Release& release) {
  // front() is the nearest folder above the owner, that is, the package folder; the child runs
  // from owner.bytes, not from the file the path names now.
  const auto report = run_owner_report(util::join_path(package_dir, kOwnerMember.name), owner.parent_handles.front(),
                                       owner.bytes, kReportProductBuildOption);
  if (!report) return report.error();
  const util::JsonValue* configured = report->find(trust::kRootConfiguredMember);
  // The root-configured member must be present and true, and every text member must equal its
  // expected value.
  const bool matches = util::has_text_member(*report, trust::kSchemaMember, trust::kBuildReportSchema) &&
                       util::has_text_member(*report, trust::kFlavourMember, trust::kProductFlavour) &&
                       configured != nullptr && configured->as_bool() == true &&
                       util::has_text_member(*report, trust::kPublicRootMember, release.public_root_sha256) &&
                       util::has_text_member(*report, trust::kProfileDigestMember, profile::EXPECTED_PROFILE_SHA256);
  if (!matches) return codes::TRUE_PRODUCT_COMPILED_ROOT_MISMATCH;
  return {};
}

util::Result<void> check_all_unchanged(const std::vector<PackageFile>& files) {
  for (const PackageFile& file : files) {
    if (auto unchanged = check_package_file_unchanged(file); !unchanged) return unchanged.error();
  }
  return {};
}

// Steps 3 to 7: what the package's own contents must say, before anything
// outside the package is consulted.
util::Result<Release> check_contents(const std::vector<PackageFile>& files, std::string_view release_sha256,
                                     const trust::Ed25519PublicKey& root) {
  // The release file's digest is compared with the digest given on input before the file is parsed
  // at all.
  if (util::sha256_hex(files[release_file].bytes) != release_sha256) return codes::ROOT_APPROVED_RELEASE_PIN;
  auto release = parse_release(files[release_file].bytes);
  if (!release) return release.error();
  if (auto pinned = check_artifact_pins(*release, files); !pinned) return pinned.error();
  if (auto rooted = check_root_file(files[root_file], root); !rooted) return rooted.error();
  if (auto custody = check_custody_receipt(files[custody_file], *release); !custody) return custody.error();
  return release;
}

}  // namespace

util::Result<ActivationPlan> verify_release_package(std::string_view package_dir, std::string_view release_sha256,
                                                    std::string_view operator_sid,
                                                    const trust::Ed25519PublicKey& root) {
  if (auto shaped = check_arguments(package_dir, release_sha256, operator_sid); !shaped) return shaped.error();
  auto files = read_package(package_dir);
  if (!files) return files.error();
  auto release = check_contents(*files, release_sha256, root);
  if (!release) return release.error();
  auto own_program = read_own_program(*release);
  if (!own_program) return own_program.error();
  // The helper is appended only after the package contents pass, so the unchanged check below
  // covers it too.
  files->push_back(std::move(*own_program));
  auto binding = bind_release(*release, *files, root);
  if (!binding) return binding.error();
  // The owner report runs only after the binding has succeeded.
  const auto reported = check_owner_report(package_dir, (*files)[owner_file], *release);
  if (!reported) return reported.error();
  auto execution_id = guards::random_hex_id();
  if (!execution_id) return util::ErrorCode(codes::EXECUTION_ID_RANDOM);
  // This is the last check before the plan is built, after the owner child has run, so any change
  // to a held file during verification is caught.
  if (auto unchanged = check_all_unchanged(*files); !unchanged) return unchanged.error();

  ActivationPlan plan;
  plan.release = std::move(*release);
  plan.release_sha256 = std::string(release_sha256);
  // The byte fields are copies; plan.files below takes the held files so their handles stay open.
  plan.product_bytes = (*files)[owner_file].bytes;
  plan.site_policy_bytes = (*files)[site_file].bytes;
  plan.site_audit_bytes = (*files)[audit_file].bytes;
  plan.trust_chain_bytes = (*files)[chain_file].bytes;
  plan.site_sha256 = std::move(binding->site_sha256);
  plan.trust_sha256 = std::move(binding->trust_sha256);
  // The digest is taken over the key's bytes.
  plan.root_sha256 = util::sha256_hex(root);
  plan.operator_sid = std::string(operator_sid);
  plan.execution_id = std::move(*execution_id);
  plan.files = std::move(*files);
  return plan;
}

}  // namespace kestrane::activation

/*
 * Checks an installation already on the machine against the verified plan without writing, and
 * returns the first refusal it meets. inspect_existing_installation runs the checks in a fixed
 * order: the machine root's permissions and entry names, the marker's identity members, the bytes
 * of the four installed files, the installed folders' permissions, every receipt log, the native
 * folder's entry names, and last the native state as judged by the installed owner program. Each
 * check verifies a location's protected ACL before reading it, and errors pass through unchanged.
 */
#include "activation/existing_installation.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "activation/codes.h"
#include "activation/install_marker.h"
#include "activation/installed_owner_report.h"
#include "activation/protected_objects.h"
#include "activation/receipts_log.h"
#include "chained_log/staging.h"
#include "guards/guarded_file.h"
#include "platform/directory.h"
#include "trust/installed_names.h"
#include "util/hex.h"
#include "util/json_parse.h"
#include "util/json_value.h"
#include "util/path_text.h"

namespace kestrane::activation {
namespace {

using Kind = Target::Kind;

// The only names allowed directly under the machine root; any other name is refused, while a
// missing one is not refused here.
constexpr std::array<std::string_view, 5> kMachineRootEntries = {"site", "trust", "native", "install_receipts",
                                                                 "installation.marker.json"};
// The logs whose racing creates leave their staging folders behind in the
// native folder, where nothing removes them.
constexpr std::array<std::string_view, 3> kStagedNativeMembers = {
    trust::kWriteRegistryMember, trust::kDispositionsMember, trust::kTrustEventsMember};

// Byte bounds handed to the guarded read: 64 KiB for the marker and 1 MiB for each receipt log.
constexpr std::uint64_t kMarkerBound = 65536;
constexpr std::uint64_t kReceiptLogBound = 1048576;
// At most this many receipt logs; a 257th entry is refused before it is read.
constexpr std::size_t kMostReceiptLogs = 256;
constexpr std::string_view kReceiptLogSuffix = ".jsonl";
constexpr std::size_t kExecutionIdSize = 32;

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every location in this file is checked with the flag false, except the native folder, which
// check_native_folder checks with it true.
util::Result<void> verify_read_only(const InstallContext& context, const Target& target) {
  return verify_protected_acl(context, target.path(), false);
}

util::Result<void> check_machine_root(const InstallContext& context) {
  if (auto verified = verify_read_only(context, Target(Kind::Machine)); !verified) return verified;
  // Listed only after its ACL passed; names are compared exactly, so a case variant of an allowed
  // name is refused.
  const auto entries = platform::list_directory(Target(Kind::Machine).path());
  if (!entries) return codes::EXISTING_MACHINE_ROOT_READ;
  for (const std::string& name : *entries) {
    if (!is_one_of(name, kMachineRootEntries)) return codes::EXISTING_UNKNOWN_ROOT_ENTRY_PRESERVE;
  }
  return {};
}

// The marker names the release and operator it was installed for; its other
// members are not what this run relies on.
util::Result<void> check_marker(const InstallContext& context, const ActivationPlan& plan) {
  const Target marker(Kind::Marker);
  if (auto verified = verify_read_only(context, marker); !verified) return verified;
  const auto bytes = guards::read_guarded_file(marker.path(), kMarkerBound);
  if (!bytes) return bytes.error();
  // With repeated keys the last value is the one compared, so a marker with two "schema" members
  // passes only if the later one matches.
  const auto document = util::parse_json_text(*bytes, util::RepeatedKeys::keep_last);
  if (!document) return codes::EXISTING_INSTALL_MARKER_UNKNOWN;
  // A missing member and a wrong one give the same refusal.
  if (!util::has_text_member(*document, "schema", kInstallMarkerSchema) ||
      !util::has_text_member(*document, "project", kInstallMarkerProject) ||
      !util::has_text_member(*document, "release_sha256", plan.release_sha256) ||
      !util::has_text_member(*document, "operator_sid", plan.operator_sid)) {
    return codes::EXISTING_INSTALL_IDENTITY_MISMATCH;
  }
  return {};
}

// A file longer than the plan's bytes is refused by the bounded read itself.
util::Result<void> check_installed_file(const InstallContext& context, const Target& file, util::ByteView expected) {
  if (auto verified = verify_read_only(context, file); !verified) return verified;
  // Bounding the read by the expected size means a shorter file reads whole and then fails the
  // length-aware comparison: expecting 100 bytes and finding 90 gives
  // EXISTING_BYTES_DIFFER_NO_REPAIR.
  const auto bytes = guards::read_guarded_file(file.path(), expected.size());
  if (!bytes) return bytes.error();
  if (!std::equal(bytes->begin(), bytes->end(), expected.begin(), expected.end())) {
    return codes::EXISTING_BYTES_DIFFER_NO_REPAIR;
  }
  return {};
}

util::Result<void> check_installed_files(const InstallContext& context, const ActivationPlan& plan) {
  const std::string& product = plan.release.product_sha256;
  // Pointers keep the plan's byte buffers from being copied into the list; the binary is checked
  // last, under the folder named by the product digest.
  for (const auto& [file, bytes] :
       {std::pair{Target(Kind::Site), &plan.site_policy_bytes}, std::pair{Target(Kind::Audit), &plan.site_audit_bytes},
        std::pair{Target(Kind::Trust), &plan.trust_chain_bytes},
        std::pair{Target::binary(product), &plan.product_bytes}}) {
    if (auto checked = check_installed_file(context, file, *bytes); !checked) return checked;
  }
  return {};
}

util::Result<void> check_installed_folders(const InstallContext& context, const ActivationPlan& plan) {
  // Folders are judged by their ACL only; their entries are not listed here.
  for (const Target& folder :
       {Target(Kind::SiteDir), Target(Kind::TrustDir), Target(Kind::Receipts), Target(Kind::Program),
        Target(Kind::ProgramNative), Target(Kind::ProgramBuild), Target::version(plan.release.product_sha256)}) {
    if (auto verified = verify_read_only(context, folder); !verified) return verified;
  }
  return {};
}

// Thirty-two lower-case hex characters, the execution id, then ".jsonl".
bool is_receipt_log_name(std::string_view name) {
  // For example, 32 hex characters plus ".jsonl" gives exactly 38 characters; upper-case hex or
  // any other length fails.
  return name.size() == kExecutionIdSize + kReceiptLogSuffix.size() && name.ends_with(kReceiptLogSuffix) &&
         util::is_lower_hex_id(name.substr(0, kExecutionIdSize));
}

util::Result<void> check_receipt_entry(const InstallContext& context, const ActivationPlan& plan,
                                       std::string_view name) {
  if (!is_receipt_log_name(name)) return codes::EXISTING_RECEIPT_NAME;
  const std::string path = util::join_path(Target(Kind::Receipts).path(), name);
  if (auto verified = verify_protected_acl(context, path, false); !verified) return verified;
  const auto log = guards::read_guarded_file(path, kReceiptLogBound);
  if (!log) return log.error();
  // The execution id handed on is the file name's first 32 characters, so each log is judged
  // against the id it is named by.
  return check_receipt_log(*log, name.substr(0, kExecutionIdSize), plan);
}

util::Result<void> check_receipt_logs(const InstallContext& context, const ActivationPlan& plan) {
  const auto entries = platform::list_directory(Target(Kind::Receipts).path());
  if (!entries) return codes::EXISTING_RECEIPT_DIR_READ;
  for (std::size_t index = 0; index < entries->size(); ++index) {
    // Tested before the entry is read, so a folder of 300 logs is refused after 256 have been
    // checked.
    if (index >= kMostReceiptLogs) return codes::EXISTING_RECEIPT_COUNT_BOUND;
    if (auto checked = check_receipt_entry(context, plan, (*entries)[index]); !checked) return checked;
  }
  // Tested after the loop, so an empty receipts folder refuses while one whose logs all passed is
  // accepted.
  if (entries->empty()) return codes::EXISTING_RECEIPT_MISSING_PRESERVE;
  return {};
}

// A member's own name, or the staging folder a lost create of one of the
// staged logs left: its name, ".staging-" and 32 lower-case hex characters.
bool is_native_entry(std::string_view name) {
  // Fixed member names pass as they are; otherwise the name must be one of the three staged
  // members followed by a suffix that is_staging_suffix accepts.
  if (is_one_of(name, trust::kNativeMembers)) return true;
  return std::any_of(kStagedNativeMembers.begin(), kStagedNativeMembers.end(), [&](std::string_view member) {
    return name.starts_with(member) && chained_log::is_staging_suffix(name.substr(member.size()));
  });
}

util::Result<void> check_native_folder(const InstallContext& context) {
  const std::string native = Target(Kind::NativeDir).path();
  // Names below are matched exactly, as at the machine root.
  if (auto verified = verify_protected_acl(context, native, true); !verified) return verified;
  const auto entries = platform::list_directory(native);
  if (!entries) return codes::NATIVE_STATE_READ;
  for (const std::string& name : *entries) {
    if (!is_native_entry(name)) return codes::EXISTING_UNKNOWN_NATIVE_ENTRY_PRESERVE;
  }
  return {};
}

// State the owner program left is judged by the installed owner itself.
util::Result<void> check_native_state(const ActivationPlan& plan) {
  // Listed again rather than reusing check_native_folder's listing; an empty folder means the
  // owner program is not run at all.
  const auto entries = platform::list_directory(Target(Kind::NativeDir).path());
  if (!entries) return codes::NATIVE_STATE_READ;
  if (entries->empty()) return {};
  return check_installed_owner_report(Target::binary(plan.release.product_sha256).path());
}

}  // namespace

util::Result<void> inspect_existing_installation(const InstallContext& context, const ActivationPlan& plan) {
  if (auto checked = check_machine_root(context); !checked) return checked;
  if (auto checked = check_marker(context, plan); !checked) return checked;
  if (auto checked = check_installed_files(context, plan); !checked) return checked;
  if (auto checked = check_installed_folders(context, plan); !checked) return checked;
  if (auto checked = check_receipt_logs(context, plan); !checked) return checked;
  if (auto checked = check_native_folder(context); !checked) return checked;
  // Runs the installed binary only after check_installed_files has matched its bytes to the plan,
  // which is why this step comes last.
  return check_native_state(plan);
}

}  // namespace kestrane::activation

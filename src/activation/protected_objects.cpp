/*
 * Creates and checks the helper's installed folders and files, each one new and under the fixed
 * security descriptor. Both creators first hold every ancestor folder open and refuse a path where
 * something already stands. A file is written to a staging name beside its target, its ACL is
 * checked, it is renamed onto the final name without replacing anything, checked again, and read
 * back after the volume flush. verify_protected_acl runs the shared ACL policy and then a narrower
 * writer check on a fresh read of the object's security. The InstallContext supplies the operator
 * SID and the volume to flush, and keeps each created folder held.
 */
#include "activation/protected_objects.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "activation/codes.h"
#include "activation/fixed_descriptor.h"
#include "activation/package_file.h"
#include "guards/guarded_file.h"
#include "guards/local_path.h"
#include "guards/not_found.h"
#include "guards/object_security.h"
#include "platform/directory.h"
#include "platform/secured_create.h"
#include "platform/volume.h"
#include "platform/windows_numbers.h"
#include "util/acl_policy.h"
#include "util/path_text.h"

namespace kestrane::activation {
namespace {

constexpr std::string_view kStagingSuffix = ".activation-new";

// Whether something stands at `path`, following a link at its name: a
// missing object or parent is absent; an object held without sharing, or a
// link that cannot be followed, is present all the same.
util::Result<bool> exists(std::string_view path) {
  // No access rights are asked and every share mode is granted, so the open needs no right to the
  // data and blocks no one; backup semantics lets a folder open as well.
  const auto opened = platform::open_file(path, platform::Access::none,
                                          platform::Share::read | platform::Share::write | platform::Share::deletion,
                                          platform::Disposition::open_existing, platform::OpenFlags::backup_semantics);
  if (opened) return true;
  if (guards::is_not_found(opened.error())) return false;
  // These errors mean an object stands at the name but cannot be opened now; any other error
  // leaves presence unknown and is refused rather than guessed.
  constexpr std::array<std::uint32_t, 3> kPresent = {platform::win_error::sharing_violation,
                                                     platform::win_error::cant_access_file,
                                                     platform::win_error::cant_resolve_filename};
  const auto number = opened.error().os_error;
  if (number && std::find(kPresent.begin(), kPresent.end(), *number) != kPresent.end()) return true;
  return util::ErrorCode(codes::DESTINATION_METADATA_UNKNOWN);
}

// The write check of the policy lets an inherit-only CREATOR OWNER entry
// pass, and in native mode any single account; only these writers stay.
util::Result<void> check_exact_writers(const util::ObjectSecurity& security, std::string_view operator_sid,
                                       bool operator_writable) {
  // A missing DACL is refused before any entry is looked at.
  if (!security.dacl) return util::ErrorCode(codes::NULL_DACL);
  for (const auto& entry : *security.dacl) {
    // Only allow entries that grant some write right matter; deny entries and read-only grants are
    // skipped.
    if (entry.type != util::kAceAccessAllowed || (entry.mask & util::kWriteRightsMask) == 0) continue;
    if (entry.sid == kLocalSystemSid || entry.sid == kAdministratorsSid || entry.sid == kTrustedInstallerSid) continue;
    // The operator passes only on an operator-writable object, and only when its mask lies wholly
    // inside kOperatorWritableMask; any other writer, inherit-only entries included, ends the
    // check.
    if (operator_writable && entry.sid == operator_sid && (entry.mask & ~kOperatorWritableMask) == 0) continue;
    return util::ErrorCode(codes::ACTIVATION_EXACT_SID_WRITER_REQUIRED);
  }
  return {};
}

// The staging file, written and flushed; its handle is closed on every path.
util::Result<void> write_staging(std::string_view staging, const util::SecurityDescriptor& descriptor,
                                 util::ByteView bytes) {
  // Opened with no sharing, so no one else can open the staging file while it is written and
  // flushed; the handle closes when `file` leaves scope on every return.
  const auto file =
      platform::create_file_with_security(staging, platform::Access::read | platform::Access::write,
                                          platform::Share::none, platform::OpenFlags::open_reparse_point, descriptor);
  if (!file) return util::ErrorCode(codes::CREATE_NEW_PROTECTED_STAGING);
  if (!platform::write_all(*file, bytes)) return util::ErrorCode(codes::ACTIVATION_WRITE);
  if (!platform::flush(*file)) return util::ErrorCode(codes::ACTIVATION_FILE_FLUSH);
  return {};
}

}  // namespace

util::Result<void> flush_fixed_volume(std::string_view volume_path) {
  const auto volume = platform::open_volume(volume_path);
  if (!volume) return util::ErrorCode(codes::FIXED_VOLUME_FLUSH_OPEN);
  if (!platform::flush_volume(*volume)) return util::ErrorCode(codes::FIXED_VOLUME_METADATA_FLUSH_FAILED);
  return {};
}

util::Result<void> verify_protected_acl(const InstallContext& context, std::string_view path, bool operator_writable) {
  if (auto guarded = guards::validate_local_path(path); !guarded) return guarded;
  const auto checked = guards::read_object_security(path);
  if (!checked) return checked.error();
  // An operator-writable object is judged in native mode, any other in site mode.
  const auto mode = operator_writable ? util::AclMode::native : util::AclMode::site;
  if (auto allowed = util::evaluate_acl_policy(*checked, mode, std::nullopt); !allowed) return allowed;
  // Read again, so the exact check sees the object as it stands now.
  const auto security = guards::read_object_security(path);
  if (!security) return security.error();
  return check_exact_writers(*security, context.operator_sid, operator_writable);
}

util::Result<void> create_protected_directory(InstallContext& context, std::string_view path, bool operator_writable) {
  // The ancestors stay held only until this function returns, so none of them can be moved or
  // deleted between the existence test and the creation.
  const auto parents = hold_parent_directories(path);
  if (!parents) return parents.error();
  const auto present = exists(path);
  if (!present) return present.error();
  if (*present) return util::ErrorCode(codes::CREATE_NEW_DIRECTORY_EXISTS);
  const auto descriptor = build_fixed_security_descriptor(operator_writable, context.operator_sid);
  if (!descriptor) return descriptor.error();
  if (!platform::create_directory_with_security(path, *descriptor)) {
    return util::ErrorCode(codes::CREATE_NEW_PROTECTED_DIRECTORY);
  }
  // The ACL is proved before the flush makes the folder durable, and only then is the folder held
  // in the context for the rest of the run.
  if (auto verified = verify_protected_acl(context, path, operator_writable); !verified) return verified;
  if (auto flushed = flush_fixed_volume(context.volume_path); !flushed) return flushed;
  auto held = hold_directory(path);
  if (!held) return util::ErrorCode(codes::CREATED_DIRECTORY_HOLD);
  context.held_directories.push_back(std::move(*held));
  return {};
}

util::Result<void> create_protected_file(InstallContext& context, std::string_view path, util::ByteView bytes,
                                         bool operator_writable) {
  const auto parents = hold_parent_directories(path);
  if (!parents) return parents.error();
  const auto present = exists(path);
  if (!present) return present.error();
  if (*present) return util::ErrorCode(codes::CREATE_NEW_FILE_EXISTS);
  const auto folder = util::parent_path(path);
  const std::string_view name = util::final_name(path);
  if (!folder || name.empty()) return util::ErrorCode(codes::FIXED_FILE_NAME);
  // For C:\ProgramData\a\b.json the staging file is C:\ProgramData\a\b.json.activation-new, in the
  // same folder, so the later rename changes only the name.
  const std::string staging = util::join_path(*folder, std::string(name) + std::string(kStagingSuffix));
  const auto descriptor = build_fixed_security_descriptor(operator_writable, context.operator_sid);
  if (!descriptor) return descriptor.error();

  if (auto written = write_staging(staging, *descriptor, bytes); !written) return written;
  if (auto verified = verify_protected_acl(context, staging, operator_writable); !verified) return verified;
  // The rename never replaces: if something appeared at the final name after the existence test,
  // this fails instead of overwriting it.
  if (!platform::rename_no_replace(staging, path)) return util::ErrorCode(codes::CREATE_NEW_WRITE_THROUGH_RENAME);
  // Checked again so that the object at its final name is proved, and not only the staging name.
  if (auto verified = verify_protected_acl(context, path, operator_writable); !verified) return verified;
  if (auto flushed = flush_fixed_volume(context.volume_path); !flushed) return flushed;

  // Read back after the flush with a bound of exactly the written size; any difference in content
  // or length is refused.
  const auto committed = guards::read_guarded_file(path, bytes.size());
  if (!committed) return committed.error();
  if (!std::equal(committed->begin(), committed->end(), bytes.begin(), bytes.end())) {
    return util::ErrorCode(codes::ACTIVATION_COMMITTED_BYTES_MISMATCH);
  }
  return {};
}

// Both wrappers take only the target's path and pass everything else through unchanged.
util::Result<void> create_protected_directory_at(InstallContext& context, const Target& target,
                                                 bool operator_writable) {
  return create_protected_directory(context, target.path(), operator_writable);
}

util::Result<void> create_protected_file_at(InstallContext& context, const Target& target, util::ByteView bytes,
                                            bool operator_writable) {
  return create_protected_file(context, target.path(), bytes, operator_writable);
}

}  // namespace kestrane::activation

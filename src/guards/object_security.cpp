#include "guards/object_security.h"

#include <optional>

#include "guards/codes.h"
#include "guards/local_path.h"
#include "platform/file.h"
#include "platform/security.h"
#include "platform/windows_numbers.h"
#include "util/acl_codec.h"

namespace kestrane::guards {
namespace {

// The seam reports SIDs as text; only the text form of a well-formed SID,
// written the one way it is written, is taken as a principal.
bool is_sid_text(std::string_view text) {
  const auto sid = util::encode_sid(text);
  return sid && util::sid_to_text(*sid) == text;
}

}  // namespace

util::Result<util::ObjectSecurity> read_object_security(std::string_view path) {
  // No data access and full sharing: reading the security never disturbs
  // another user of the object. Folders open too; links open as themselves.
  const auto object = platform::open_file(
      path, platform::Access::security, platform::Share::read | platform::Share::write | platform::Share::deletion,
      platform::Disposition::open_existing,
      platform::OpenFlags::backup_semantics | platform::OpenFlags::open_reparse_point);
  if (!object) return util::ErrorCode(codes::SITE_ACL_OPEN_FAILED, object.error().os_error);

  const auto info = platform::file_information(*object);
  if (!info) return util::ErrorCode(codes::FILE_HANDLE_INFORMATION_FAILED, info.error().os_error);
  if ((info->attributes & platform::file_attribute::reparse_point) != 0) return codes::REPARSE_PATH_REFUSED;

  const auto raw = platform::object_security(*object);
  if (!raw) return util::ErrorCode(codes::SITE_ACL_QUERY_FAILED, raw.error().os_error);
  if (!is_sid_text(raw->owner_sid)) return codes::SITE_ACL_OWNER_UNREADABLE;

  util::ObjectSecurity security{.owner_sid = raw->owner_sid, .dacl = std::nullopt};
  if (raw->dacl) {
    auto entries = util::parse_acl(*raw->dacl);
    if (!entries) return entries.error();
    security.dacl = std::move(entries.value());
  }
  return security;
}

util::Result<void> check_path_acl(std::string_view process_user_sid, std::string_view path, util::AclMode mode) {
  if (auto valid = validate_local_path(path); !valid) return valid;
  const std::optional<std::string_view> extra_trusted =
      mode == util::AclMode::native ? std::optional<std::string_view>(process_user_sid) : std::nullopt;
  const auto security = read_object_security(path);
  if (!security) return security.error();
  return util::evaluate_acl_policy(*security, mode, extra_trusted);
}

util::Result<std::string> current_user_sid() {
  auto sid = platform::process_user_sid();
  if (!sid) return util::ErrorCode(codes::TOKEN_OPEN_FAILED, sid.error().os_error);
  if (!is_sid_text(*sid)) return codes::TOKEN_USER_UNREADABLE;
  return sid;
}

}  // namespace kestrane::guards

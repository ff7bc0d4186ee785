#include "util/acl_policy.h"

#include <string_view>

#include "util/sid_text.h"

namespace kestrane::util {
namespace {

constexpr std::string_view kAdministrators = "S-1-5-32-544";
constexpr std::string_view kLocalSystem = "S-1-5-18";
constexpr std::string_view kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr std::string_view kCreatorOwner = "S-1-3-0";

bool is_extra(std::string_view sid, std::optional<std::string_view> extra) { return extra && sid == *extra; }

bool is_trusted_owner(std::string_view sid, std::optional<std::string_view> extra) {
  return sid == kAdministrators || sid == kLocalSystem || is_extra(sid, extra);
}

bool is_trusted_writer(std::string_view sid, std::optional<std::string_view> extra) {
  return sid == kLocalSystem || sid == kAdministrators || sid == kTrustedInstaller || is_extra(sid, extra);
}

Result<void> check_entry(const AclEntry& entry, AclMode mode, std::optional<std::string_view> extra) {
  if (entry.ace_type == kAceAccessDenied) return {};
  if (entry.ace_type != kAceAccessAllowed) return ErrorCode("SITE_ACL_UNSUPPORTED_ACE_TYPE");
  if ((entry.access_mask & kWriteRightsMask) == 0) return {};
  if (is_trusted_writer(entry.sid, extra)) return {};
  if (entry.sid == kCreatorOwner) {
    // Creator-owner only stands for the future creator of objects inside a
    // folder; on the object itself it would grant its real owner write rights.
    if ((entry.ace_flags & kAceInheritOnly) != 0) return {};
    return ErrorCode("SITE_ACL_CREATOR_OWNER_EFFECTIVE");
  }
  if (mode == AclMode::site) return ErrorCode("SITE_ACL_UNTRUSTED_WRITER");
  if (is_account_sid(entry.sid)) return {};
  return ErrorCode("NATIVE_ACL_BROAD_WRITER");
}

}  // namespace

Result<void> evaluate_acl_policy(const ObjectSecurity& security, AclMode mode,
                                 std::optional<std::string_view> extra_trusted_sid) {
  if (!is_trusted_owner(security.owner_sid, extra_trusted_sid)) {
    return ErrorCode("SITE_ACL_OWNER_NOT_ADMINISTRATORS");
  }
  if (!security.dacl) return ErrorCode("SITE_ACL_NULL_DACL");
  for (const AclEntry& entry : *security.dacl) {
    if (auto checked = check_entry(entry, mode, extra_trusted_sid); !checked) return checked;
  }
  return {};
}

}  // namespace kestrane::util

#include "util/acl_policy.h"

#include <string_view>

#include "util/codes.h"
#include "util/text_forms.h"

namespace kestrane::util {
namespace {

constexpr std::string_view kAdministrators = "S-1-5-32-544";
constexpr std::string_view kLocalSystem = "S-1-5-18";
constexpr std::string_view kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr std::string_view kCreatorOwner = "S-1-3-0";
constexpr std::uint64_t kFirstAccountRid = 1000;

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_extra(std::string_view sid, std::optional<std::string_view> extra) { return extra && sid == *extra; }

// The program's own state is created by whichever account runs a session, and
// read later by others (an administrator's report among them): in native mode
// a single ordinary account may own what it may write.
bool is_trusted_owner(std::string_view sid, AclMode mode, std::optional<std::string_view> extra) {
  if (mode == AclMode::native && is_account_sid(sid)) return true;
  return sid == kAdministrators || sid == kLocalSystem || is_extra(sid, extra);
}

bool is_trusted_writer(std::string_view sid, std::optional<std::string_view> extra) {
  return sid == kLocalSystem || sid == kAdministrators || sid == kTrustedInstaller || is_extra(sid, extra);
}

Result<void> check_entry(const AclEntry& entry, AclMode mode, std::optional<std::string_view> extra) {
  if (entry.type == kAceAccessDenied) return {};
  if (entry.type != kAceAccessAllowed) return codes::SITE_ACL_UNSUPPORTED_ACE_TYPE;
  if ((entry.mask & kWriteRightsMask) == 0) return {};
  if (is_trusted_writer(entry.sid, extra)) return {};
  if (entry.sid == kCreatorOwner) {
    // Creator-owner only stands for the future creator of objects inside a
    // folder; on the object itself it would grant its real owner write rights.
    if ((entry.flags & kAceInheritOnly) != 0) return {};
    return codes::SITE_ACL_CREATOR_OWNER_EFFECTIVE;
  }
  if (mode == AclMode::site) return codes::SITE_ACL_UNTRUSTED_WRITER;
  if (is_account_sid(entry.sid)) return {};
  return codes::NATIVE_ACL_BROAD_WRITER;
}

}  // namespace

bool is_account_sid(std::string_view sid) {
  const auto parts = split_at(sid, '-');
  if (parts.size() != 8) return false;
  if (parts[0] != "S" || parts[1] != "1" || parts[2] != "5" || parts[3] != "21") return false;
  for (std::size_t i = 4; i < 7; ++i) {
    if (!all_digits(parts[i])) return false;
  }
  const auto rid = parse_decimal(parts[7], UINT32_MAX);
  return rid && *rid >= kFirstAccountRid;
}

Result<void> evaluate_acl_policy(const ObjectSecurity& security, AclMode mode,
                                 std::optional<std::string_view> extra_trusted_sid) {
  if (!is_trusted_owner(security.owner_sid, mode, extra_trusted_sid)) {
    return codes::SITE_ACL_OWNER_NOT_ADMINISTRATORS;
  }
  if (!security.dacl) return codes::SITE_ACL_NULL_DACL;
  for (const AclEntry& entry : *security.dacl) {
    if (auto checked = check_entry(entry, mode, extra_trusted_sid); !checked) return checked;
  }
  return {};
}

}  // namespace kestrane::util

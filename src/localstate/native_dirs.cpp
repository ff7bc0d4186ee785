/*
 * Access-control checks run before anything in the data root is opened. check_data_roots holds
 * every root in site mode, and the native checks then hold `native` and each of its present
 * members in native mode. Each check returns the first failure it meets, and no later path is
 * checked after that.
 */
#include "localstate/native_dirs.h"

#include <span>

#include "chained_log/directory_probe.h"
#include "guards/object_security.h"

namespace kestrane::localstate {
namespace {

// The order is the roots, then `native`, then the members in span order. A member found absent is
// skipped, but a failed probe stops the check with its error.
util::Result<void> check_native_and_members(const LocalContext& context, std::span<const std::string_view> members) {
  if (auto roots = check_data_roots(context); !roots) return roots;
  if (auto native = check_native_object(context, context.native); !native) return native;
  for (const std::string_view member : members) {
    const std::string path = native_member_path(context, member);
    const auto presence = chained_log::probe_log_directory(path);
    if (!presence) return presence.error();
    if (*presence == chained_log::DirectoryPresence::absent) continue;
    if (auto checked = check_native_object(context, path); !checked) return checked;
  }
  return {};
}

}  // namespace

util::Result<void> check_data_roots(const LocalContext& context) {
  for (const std::string& root : context.roots) {
    if (auto checked = check_site_object(context, root); !checked) return checked;
  }
  return {};
}

util::Result<void> check_site_object(const LocalContext& context, std::string_view path) {
  return guards::check_path_acl(context.user_sid, path, util::AclMode::site);
}

util::Result<void> check_native_object(const LocalContext& context, std::string_view path) {
  return guards::check_path_acl(context.user_sid, path, util::AclMode::native);
}

util::Result<void> check_native_dirs(const LocalContext& context) {
  return check_native_and_members(context, kNativeMembers);
}

util::Result<void> check_trust_events_dir(const LocalContext& context) {
  // A one-element array, so that the single member goes through the same span path as the full
  // table.
  const std::string_view members[] = {kTrustEventsMember};
  return check_native_and_members(context, members);
}

}  // namespace kestrane::localstate

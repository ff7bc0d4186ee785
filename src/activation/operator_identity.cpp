#include <algorithm>
#include <cstdint>

#include "activation/codes.h"
#include "activation/preconditions.h"
#include "platform/account.h"
#include "util/acl_codec.h"
#include "util/acl_policy.h"

namespace kestrane::activation {
namespace {

constexpr std::uint32_t kMaxNameUnits = 256;

bool sizes_in_bounds(const platform::AccountNameSizes& sizes) {
  return sizes.name_units >= 1 && sizes.name_units <= kMaxNameUnits && sizes.domain_units <= kMaxNameUnits;
}

bool accepted_kind(std::uint32_t kind) {
  return kind == platform::sid_name_use::user || kind == platform::sid_name_use::group ||
         kind == platform::sid_name_use::alias;
}

}  // namespace

util::Result<void> check_operator_sid(std::string_view sid_text) {
  // Built-in groups and well-known principals are refused before the system is asked.
  if (!util::is_account_sid(sid_text)) return codes::SPECIFIC_OPERATOR_SID_REQUIRED;
  const auto sid = platform::sid_from_text(sid_text);
  if (!sid) return util::ErrorCode(codes::OPERATOR_SID_PARSE, sid.error().os_error);
  // Access entries carry the SID's one canonical text: another spelling of it
  // (leading zeros) would pass a review, then fail an install part way, at
  // the first check that compares an entry's text with the typed one.
  if (util::sid_to_text(sid->binary) != sid_text) return codes::SPECIFIC_OPERATOR_SID_REQUIRED;
  const auto sizes = platform::account_name_sizes(*sid);
  if (!sizes_in_bounds(sizes)) return codes::OPERATOR_IDENTITY_NOT_RESOLVED;
  const auto names = platform::lookup_account(*sid, sizes.name_units, std::max<std::uint32_t>(sizes.domain_units, 1));
  if (!names) return util::ErrorCode(codes::OPERATOR_IDENTITY_NOT_RESOLVED, names.error().os_error);
  if (!accepted_kind(names->kind)) return codes::OPERATOR_IDENTITY_NOT_RESOLVED;
  return {};
}

}  // namespace kestrane::activation

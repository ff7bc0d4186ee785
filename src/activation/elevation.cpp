#include "activation/codes.h"
#include "activation/fixed_descriptor.h"
#include "activation/preconditions.h"
#include "platform/account.h"

namespace kestrane::activation {
namespace {

constexpr std::uint32_t kElevated = 1;

}  // namespace

util::Result<void> require_elevated_administrator() {
  const auto administrators = platform::sid_from_text(kAdministratorsSid);
  if (!administrators) return util::ErrorCode(codes::ADMIN_SID, administrators.error().os_error);
  const auto member = platform::token_is_member(*administrators);
  if (!member || !*member) return codes::ELEVATED_ADMIN_REQUIRED;
  // The membership alone is also granted to a filtered token; only elevation proves the full one.
  const auto token = platform::open_process_token();
  if (!token) return util::ErrorCode(codes::ADMIN_TOKEN_QUERY, token.error().os_error);
  const auto elevation = platform::token_elevation(*token);
  if (!elevation || *elevation != kElevated) return codes::ELEVATED_ADMIN_REQUIRED;
  return {};
}

}  // namespace kestrane::activation

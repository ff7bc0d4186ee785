/*
 * Front of the account and token calls: each asks fault injection for its kind first and, when a
 * failure is injected, returns it as a platform error without reaching the backend; otherwise it
 * forwards its arguments to the backend unchanged. token_is_member, open_process_token and
 * token_elevation share the token fault kind, and both account-lookup calls share account_lookup.
 */
#include "platform/account.h"

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"

namespace kestrane::platform {

util::Result<Sid> sid_from_text(std::string_view text) {
  if (const auto injected = detail::injected_failure(FaultKind::sid_convert)) return platform_error(*injected);
  return backend::sid_from_text(text);
}

util::Result<bool> token_is_member(const Sid& group) {
  if (const auto injected = detail::injected_failure(FaultKind::token)) return platform_error(*injected);
  return backend::token_is_member(group);
}

util::Result<ProcessToken> open_process_token() {
  if (const auto injected = detail::injected_failure(FaultKind::token)) return platform_error(*injected);
  return backend::open_process_token();
}

util::Result<std::uint32_t> token_elevation(const ProcessToken& token) {
  if (const auto injected = detail::injected_failure(FaultKind::token)) return platform_error(*injected);
  return backend::token_elevation(token);
}

AccountNameSizes account_name_sizes(const Sid& sid) {
  // A failed call reports no sizes.
  if (detail::injected_failure(FaultKind::account_lookup)) return {};
  return backend::account_name_sizes(sid);
}

util::Result<AccountNames> lookup_account(const Sid& sid, std::uint32_t name_units, std::uint32_t domain_units) {
  if (const auto injected = detail::injected_failure(FaultKind::account_lookup)) return platform_error(*injected);
  return backend::lookup_account(sid, name_units, domain_units);
}

}  // namespace kestrane::platform

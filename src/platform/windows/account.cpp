#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/win32.h"

namespace kestrane::platform {
namespace backend {

// What a ProcessToken holds on Windows: the token's handle.
struct TokenObject {
  HANDLE token = nullptr;
};

}  // namespace backend

ProcessToken::ProcessToken() = default;
ProcessToken::ProcessToken(std::unique_ptr<backend::TokenObject> object) : object_(std::move(object)) {}
ProcessToken::ProcessToken(ProcessToken&& other) noexcept = default;
ProcessToken& ProcessToken::operator=(ProcessToken&& other) noexcept = default;
ProcessToken::~ProcessToken() = default;

namespace backend {

util::Result<Sid> sid_from_text(std::string_view) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<bool> token_is_member(const Sid&) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<ProcessToken> open_process_token() { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
util::Result<std::uint32_t> token_elevation(const ProcessToken&) { return platform_error(ERROR_CALL_NOT_IMPLEMENTED); }
AccountNameSizes account_name_sizes(const Sid&) { return {}; }
util::Result<AccountNames> lookup_account(const Sid&, std::uint32_t, std::uint32_t) {
  return platform_error(ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace backend
}  // namespace kestrane::platform

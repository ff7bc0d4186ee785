#include "platform/account.h"

#include "platform/windows/win32.h"
// After windows.h, which it builds on.
#include <sddl.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/last_error.h"
#include "platform/windows/wide_text.h"

namespace kestrane::platform::backend {

// The process token, opened for query; closed with it.
struct TokenObject {
  HANDLE token = nullptr;

  explicit TokenObject(HANDLE opened) : token(opened) {}
  TokenObject(const TokenObject&) = delete;
  TokenObject& operator=(const TokenObject&) = delete;
  ~TokenObject() { ::CloseHandle(token); }
};

}  // namespace kestrane::platform::backend

namespace kestrane::platform {

ProcessToken::ProcessToken() = default;
ProcessToken::ProcessToken(std::unique_ptr<backend::TokenObject> object) : object_(std::move(object)) {}
ProcessToken::ProcessToken(ProcessToken&& other) noexcept = default;
ProcessToken& ProcessToken::operator=(ProcessToken&& other) noexcept = default;
ProcessToken::~ProcessToken() = default;

}  // namespace kestrane::platform

namespace kestrane::platform::backend {
namespace {

// Revision, count of sub-authorities and the six bytes of the authority.
constexpr std::size_t kFixedSidBytes = 8;
constexpr std::size_t kSubAuthorityBytes = 4;

// The SID for the Windows calls that take one, or none when the bytes are not
// exactly one well-formed SID: those calls trust its count of sub-authorities
// and would read past a shorter buffer.
PSID sid_pointer(const Sid& sid) {
  const util::Bytes& bytes = sid.binary;
  if (bytes.size() < kFixedSidBytes || bytes.size() != kFixedSidBytes + kSubAuthorityBytes * bytes[1]) return nullptr;
  // The calls take a PSID without const but only read through it.
  const PSID pointer = const_cast<std::uint8_t*>(bytes.data());
  return ::IsValidSid(pointer) ? pointer : nullptr;
}

// LocalFree on the SID that ConvertStringSidToSidW allocated, on every path.
struct LocalSid {
  PSID sid = nullptr;
  LocalSid() = default;
  LocalSid(const LocalSid&) = delete;
  LocalSid& operator=(const LocalSid&) = delete;
  ~LocalSid() { ::LocalFree(sid); }
};

// The first `length` units of what the call wrote, never past the buffer.
std::u16string units_of(const std::vector<wchar_t>& buffer, DWORD length) {
  return std::u16string(buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(length, buffer.size())));
}

}  // namespace

util::Result<Sid> sid_from_text(std::string_view text) {
  const auto wide = windows::wide_from_utf8(text);
  // ConvertStringSidToSidW reads up to the first zero; a text that holds one
  // would be read as a shorter SID than it says.
  if (!wide || wide->find(L'\0') != std::wstring::npos) return platform_error(ERROR_INVALID_SID);
  LocalSid converted;
  if (!::ConvertStringSidToSidW(wide->c_str(), &converted.sid)) return windows::last_error_failure();
  const auto* bytes = static_cast<const std::uint8_t*>(converted.sid);
  return Sid{util::Bytes(bytes, bytes + ::GetLengthSid(converted.sid))};
}

util::Result<bool> token_is_member(const Sid& group) {
  const PSID sid = sid_pointer(group);
  if (sid == nullptr) return platform_error(ERROR_INVALID_SID);
  BOOL member = FALSE;
  if (!::CheckTokenMembership(nullptr, sid, &member)) return windows::last_error_failure();
  return member != FALSE;
}

util::Result<ProcessToken> open_process_token() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return windows::last_error_failure();
  return ProcessToken(std::make_unique<TokenObject>(token));
}

util::Result<std::uint32_t> token_elevation(const ProcessToken& token) {
  if (token.object() == nullptr) return platform_error(ERROR_INVALID_HANDLE);
  TOKEN_ELEVATION elevation{};
  DWORD returned = 0;
  if (!::GetTokenInformation(token.object()->token, TokenElevation, &elevation, sizeof elevation, &returned)) {
    return windows::last_error_failure();
  }
  return static_cast<std::uint32_t>(elevation.TokenIsElevated);
}

AccountNameSizes account_name_sizes(const Sid& sid) {
  const PSID binary = sid_pointer(sid);
  if (binary == nullptr) return {};
  DWORD name_units = 0;
  DWORD domain_units = 0;
  SID_NAME_USE kind{};
  // Only the sizes are asked for: the call fails for want of buffers, and its
  // result says nothing more.
  (void)::LookupAccountSidW(nullptr, binary, nullptr, &name_units, nullptr, &domain_units, &kind);
  return {static_cast<std::uint32_t>(kind), name_units, domain_units};
}

util::Result<AccountNames> lookup_account(const Sid& sid, std::uint32_t name_units, std::uint32_t domain_units) {
  const PSID binary = sid_pointer(sid);
  if (binary == nullptr) return platform_error(ERROR_INVALID_SID);
  std::vector<wchar_t> name(name_units);
  std::vector<wchar_t> domain(domain_units);
  DWORD name_length = name_units;
  DWORD domain_length = domain_units;
  SID_NAME_USE kind{};
  if (!::LookupAccountSidW(nullptr, binary, name.data(), &name_length, domain.data(), &domain_length, &kind)) {
    return windows::last_error_failure();
  }
  // On success the lengths no longer count the terminators.
  return AccountNames{static_cast<std::uint32_t>(kind), units_of(name, name_length), units_of(domain, domain_length)};
}

}  // namespace kestrane::platform::backend

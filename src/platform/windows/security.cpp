// clang-format off
#include "platform/windows/win32.h"
#include <aclapi.h>
// clang-format on

#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/windows/built_security.h"
#include "platform/windows/last_error.h"
#include "platform/windows/object.h"
#include "platform/windows_numbers.h"
#include "util/acl_codec.h"

namespace kestrane::platform::windows {

std::optional<BuiltSecurity> BuiltSecurity::build(const util::SecurityDescriptor& security) {
  auto owner = util::encode_sid(security.owner_sid);
  auto group = util::encode_sid(security.group_sid);
  auto dacl = util::encode_acl(security.dacl);
  if (!owner || !group || !dacl) return std::nullopt;
  BuiltSecurity built(std::move(*owner), std::move(*group), std::move(*dacl));
  if (!built.assemble(security.dacl_protected)) return std::nullopt;
  return built;
}

// The descriptor points into the byte buffers, whose storage a move keeps.
bool BuiltSecurity::assemble(bool dacl_protected) {
  if (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return false;
  auto* const dacl = reinterpret_cast<PACL>(dacl_.data());
  if (!::IsValidSid(owner_.data()) || !::IsValidSid(group_.data()) || !::IsValidAcl(dacl)) return false;
  if (!::SetSecurityDescriptorOwner(&descriptor_, owner_.data(), FALSE) ||
      !::SetSecurityDescriptorGroup(&descriptor_, group_.data(), FALSE) ||
      !::SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl, FALSE)) {
    return false;
  }
  if (!dacl_protected) return true;
  return ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) != 0;
}

SECURITY_ATTRIBUTES* BuiltSecurity::attributes() {
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  return &attributes_;
}

}  // namespace kestrane::platform::windows

namespace kestrane::platform::backend {
namespace {

// Frees what GetSecurityInfo handed over.
struct LocalMemory {
  explicit LocalMemory(PSECURITY_DESCRIPTOR held) : memory(held) {}
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (memory != nullptr) ::LocalFree(memory);
  }

  PSECURITY_DESCRIPTOR memory;
};

// The SID's text; empty for no SID, an invalid one or one without a text
// form, which the callers refuse as unreadable.
std::string sid_text(PSID sid) {
  if (sid == nullptr || !::IsValidSid(sid)) return {};
  const util::ByteView bytes(static_cast<const std::uint8_t*>(sid), ::GetLengthSid(sid));
  return util::sid_to_text(bytes).value_or(std::string());
}

util::Bytes acl_bytes(const ACL& acl) {
  const util::ByteView bytes(reinterpret_cast<const std::uint8_t*>(&acl), acl.AclSize);
  return util::Bytes(bytes.begin(), bytes.end());
}

}  // namespace

util::Result<RawObjectSecurity> object_security(const FileHandle& handle) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // GetSecurityInfo reports its failure as its result, not through GetLastError.
  const DWORD result = ::GetSecurityInfo(windows::handle_of(handle), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                         nullptr, &descriptor);
  if (result != ERROR_SUCCESS) return platform_error(result);
  const LocalMemory held(descriptor);
  RawObjectSecurity security{sid_text(owner), std::nullopt};
  if (dacl != nullptr) security.dacl = acl_bytes(*dacl);
  return security;
}

util::Result<std::string> process_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return windows::last_error_failure();
  const Object held(token);
  // A user that does not fit, or cannot be read at all, is unreadable: an
  // empty text, told apart from a token that would not open.
  constexpr DWORD kTokenUserBytes = 512;
  std::vector<std::uint64_t> storage(kTokenUserBytes / sizeof(std::uint64_t), 0);
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenUser, storage.data(), kTokenUserBytes, &size)) return std::string();
  return sid_text(reinterpret_cast<const TOKEN_USER*>(storage.data())->User.Sid);
}

}  // namespace kestrane::platform::backend

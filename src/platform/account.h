#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/bytes.h"
#include "util/result.h"

// Who this process runs as and who a SID names, in Windows terms. On POSIX
// the SID mapping of security.h is read backwards: a member of the
// administrators group is a process with group 0 among its groups, an elevated
// token is an effective uid of 0 (so a member that is not root holds the
// filtered token), and an account lookup resolves a user SID of the mapping
// through the user database. Only test hooks make other kinds of account.
namespace kestrane::platform {

// A SID in the binary form ConvertStringSidToSidW gives: revision, count of
// sub-authorities, 48-bit authority (big-endian), sub-authorities (little-endian).
struct Sid {
  util::Bytes binary;
};

// Reads a SID text as ConvertStringSidToSidW does ("S-1-" then the authority
// and one to fifteen sub-authorities in decimal); invalid_sid otherwise.
util::Result<Sid> sid_from_text(std::string_view text);

// CheckTokenMembership with the calling thread's own token.
util::Result<bool> token_is_member(const Sid& group);

namespace backend {
struct TokenObject;
}

// The process token, opened for query; closed when dropped.
class ProcessToken {
 public:
  ProcessToken();
  explicit ProcessToken(std::unique_ptr<backend::TokenObject> object);
  ProcessToken(ProcessToken&& other) noexcept;
  ProcessToken& operator=(ProcessToken&& other) noexcept;
  ProcessToken(const ProcessToken&) = delete;
  ProcessToken& operator=(const ProcessToken&) = delete;
  ~ProcessToken();

  const backend::TokenObject* object() const { return object_.get(); }

 private:
  std::unique_ptr<backend::TokenObject> object_;
};

// OpenProcessToken on this process with TOKEN_QUERY.
util::Result<ProcessToken> open_process_token();
// GetTokenInformation(TokenElevation): the four-byte value, 1 when elevated.
util::Result<std::uint32_t> token_elevation(const ProcessToken& token);

// The SID_NAME_USE values an account lookup reports.
namespace sid_name_use {
inline constexpr std::uint32_t user = 1;
inline constexpr std::uint32_t group = 2;
inline constexpr std::uint32_t domain = 3;
inline constexpr std::uint32_t alias = 4;
inline constexpr std::uint32_t well_known_group = 5;
}  // namespace sid_name_use

// What LookupAccountSidW reports when it is given no buffers: the kind and the
// sizes the two names need, in UTF-16 units with their terminators. The call's
// own result says nothing more, so it is not reported: an account that nothing
// resolves (or a failed call) reports zero sizes.
struct AccountNameSizes {
  std::uint32_t kind = 0;
  std::uint32_t name_units = 0;
  std::uint32_t domain_units = 0;
};
AccountNameSizes account_name_sizes(const Sid& sid);

// LookupAccountSidW on the local system with buffers of the given sizes: the
// kind and the two names; none_mapped when nothing resolves the account,
// insufficient_buffer when a name does not fit.
struct AccountNames {
  std::uint32_t kind = 0;
  std::u16string name;
  std::u16string domain;
};
util::Result<AccountNames> lookup_account(const Sid& sid, std::uint32_t name_units, std::uint32_t domain_units);

#ifdef KESTRANE_TEST_HOOKS
namespace test_hooks {

// From now on, in this process and the children it starts, an account lookup
// of `sid_text` answers as an authority of this kind would: the first call
// reports `sizes`, the second the kind with names of those sizes, or fails
// with none_mapped when `second_call_fails`. Group, alias and domain accounts
// exist on this backend only so.
struct AccountAnswer {
  AccountNameSizes sizes;
  bool second_call_fails = false;
};
void set_account_answer(std::string_view sid_text, const AccountAnswer& answer);
void clear_account_answer();

}  // namespace test_hooks
#endif

}  // namespace kestrane::platform

/*
 * Answers Windows account questions from the POSIX process's credentials and user database. A
 * token holds nothing, since membership and elevation are read from the effective user and groups
 * when asked. A user SID is turned back into a uid through the SID mapping, then into the user's
 * name, with the host name as its domain. Lookups run in two calls: account_name_sizes reports
 * sizes with terminators, and lookup_account refuses sizes too small for them. Under test hooks,
 * an answer for one SID can be set in an environment variable and is read in place of the real
 * one.
 */
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/platform_error.h"
#include "platform/posix/sid_mapping.h"
#include "platform/windows_numbers.h"
#include "util/utf16.h"

namespace kestrane::platform::backend {

// Nothing to hold: the process's credentials are asked for when needed.
struct TokenObject {};

}  // namespace kestrane::platform::backend

namespace kestrane::platform {

// Defined here, where TokenObject is complete, as destroying the unique_ptr that owns it requires.
ProcessToken::ProcessToken() = default;
ProcessToken::ProcessToken(std::unique_ptr<backend::TokenObject> object) : object_(std::move(object)) {}
ProcessToken::ProcessToken(ProcessToken&& other) noexcept = default;
ProcessToken& ProcessToken::operator=(ProcessToken&& other) noexcept = default;
ProcessToken::~ProcessToken() = default;

}  // namespace kestrane::platform

namespace kestrane::platform::backend {

namespace {

// Holds the hooked answer in the form hooked_account reads; set_account_answer writes it and
// clear_account_answer removes it.
constexpr const char* account_answer_variable = "KESTRANE_TEST_ACCOUNT_ANSWER";

// What an authority answers about an account: its kind, its names and the
// sizes it reports for them (terminators included).
struct ResolvedAccount {
  AccountNameSizes sizes;
  std::u16string name;
  std::u16string domain;
  // When set, account_name_sizes still answers, but lookup_account is refused with none_mapped.
  bool second_call_fails = false;
};

// Windows counts the terminator in a size, so "bob" gives 4.
std::uint32_t units_with_terminator(const std::u16string& text) { return static_cast<std::uint32_t>(text.size() + 1); }

std::optional<std::string> user_name(std::uint32_t uid) {
  // sysconf gives -1 when the system suggests no size, hence the 16384-byte start.
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int result;
  // ERANGE means the buffer was too small, so it doubles and retries: 16384, then 32768, and so
  // on.
  while ((result = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // A uid with no entry gives result 0 with found left null.
  if (result != 0 || found == nullptr) return std::nullopt;
  return std::string(entry.pw_name);
}

// The local system's name, as Windows names the domain of a local account.
std::u16string machine_name() {
  std::string name(256, '\0');
  // gethostname need not end a truncated name with a zero, so the name is cut at its first zero,
  // or kept at all 256 bytes.
  if (::gethostname(name.data(), name.size()) != 0) return u"localhost";
  name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
  return util::utf16_from_utf8(name).value_or(u"localhost");
}

#ifdef KESTRANE_TEST_HOOKS
// "<sid> <kind> <name units> <domain units> <second call fails>"
std::optional<ResolvedAccount> hooked_account(const Sid& sid) {
  const char* answer = std::getenv(account_answer_variable);
  if (answer == nullptr) return std::nullopt;
  char sid_text[200] = {};
  unsigned kind = 0;
  unsigned name_units = 0;
  unsigned domain_units = 0;
  int fails = 0;
  // All five fields must parse, else no hook applies; the SID text is read up to 199 characters.
  if (std::sscanf(answer, "%199s %u %u %u %d", sid_text, &kind, &name_units, &domain_units, &fails) != 5) {
    return std::nullopt;
  }
  const auto hooked = posix::sid_binary_from_text(sid_text);
  // A hook answers only for its own SID; every other SID is resolved for real.
  if (!hooked || *hooked != sid.binary) return std::nullopt;
  // Makes a text of units-1 letters, so units_with_terminator gives the stated count back: 5 gives
  // "aaaa". 0 also gives an empty text, whose counted size is 1.
  const auto text_of = [](unsigned units) { return std::u16string(units > 0 ? units - 1 : 0, u'a'); };
  return ResolvedAccount{{kind, name_units, domain_units}, text_of(name_units), text_of(domain_units), fails != 0};
}
#endif

// The reverse of the SID mapping: a user SID names an account of the user database.
std::optional<ResolvedAccount> resolve(const Sid& sid) {
#ifdef KESTRANE_TEST_HOOKS
  if (auto hooked = hooked_account(sid)) return hooked;
#endif
  // Only a user SID maps to a uid; any other SID resolves to nothing.
  const auto uid = posix::uid_of_user_sid(sid.binary);
  if (!uid) return std::nullopt;
  const auto name = user_name(*uid);
  if (!name) return std::nullopt;
  auto units = util::utf16_from_utf8(*name);
  // A name that is not UTF-8, or is empty, counts as no account.
  if (!units || units->empty()) return std::nullopt;
  std::u16string domain = machine_name();
  const AccountNameSizes sizes{sid_name_use::user, units_with_terminator(*units), units_with_terminator(domain)};
  return ResolvedAccount{sizes, std::move(*units), std::move(domain), false};
}

}  // namespace

util::Result<Sid> sid_from_text(std::string_view text) {
  auto binary = posix::sid_binary_from_text(text);
  if (!binary) return platform_error(win_error::invalid_sid);
  return Sid{std::move(*binary)};
}

util::Result<bool> token_is_member(const Sid& group) {
  const auto administrators = posix::sid_binary_from_text(posix::sid_for_gid(0));
  // Outside the administrators group, membership holds only for the user SID of the effective uid.
  if (group.binary != administrators) {
    // Only the administrators group maps to a group of this system that a process can be in.
    const auto user = posix::uid_of_user_sid(group.binary);
    return user.has_value() && *user == ::geteuid();
  }
  if (::getegid() == 0) return true;
  // Asked with zero, getgroups reports how many supplementary groups there are.
  const int count = ::getgroups(0, nullptr);
  if (count < 0) return platform_error(win_error::access_denied);
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgroups(count, groups.data()) < 0) return platform_error(win_error::access_denied);
  // Group 0 among the supplementary groups counts as membership too.
  return std::find(groups.begin(), groups.end(), gid_t{0}) != groups.end();
}

util::Result<ProcessToken> open_process_token() { return ProcessToken(std::make_unique<TokenObject>()); }

util::Result<std::uint32_t> token_elevation(const ProcessToken& token) {
  // A default or moved-from token holds no object.
  if (token.object() == nullptr) return platform_error(win_error::invalid_handle);
  return ::geteuid() == 0 ? 1u : 0u;
}

AccountNameSizes account_name_sizes(const Sid& sid) {
  const auto account = resolve(sid);
  // A SID that resolves to nothing reports a default AccountNameSizes.
  if (!account) return {};
  return account->sizes;
}

// Resolves the SID again rather than reusing the sizes' answer. A name "bob" needs 4 units, so
// name_units 3 gives insufficient_buffer.
util::Result<AccountNames> lookup_account(const Sid& sid, std::uint32_t name_units, std::uint32_t domain_units) {
  auto account = resolve(sid);
  if (!account || account->second_call_fails) return platform_error(win_error::none_mapped);
  if (units_with_terminator(account->name) > name_units || units_with_terminator(account->domain) > domain_units) {
    return platform_error(win_error::insufficient_buffer);
  }
  return AccountNames{account->sizes.kind, std::move(account->name), std::move(account->domain)};
}

}  // namespace kestrane::platform::backend

#ifdef KESTRANE_TEST_HOOKS
namespace kestrane::platform::test_hooks {

// Writes the five fields in the order hooked_account reads them, with the flag as 1 or 0.
void set_account_answer(std::string_view sid_text, const AccountAnswer& answer) {
  const std::string value = std::string(sid_text) + " " + std::to_string(answer.sizes.kind) + " " +
                            std::to_string(answer.sizes.name_units) + " " + std::to_string(answer.sizes.domain_units) +
                            " " + (answer.second_call_fails ? "1" : "0");
  // Aborts rather than let a test go on without its hook in place.
  if (::setenv(backend::account_answer_variable, value.c_str(), 1) != 0) std::abort();
}

void clear_account_answer() {
  if (::unsetenv(backend::account_answer_variable) != 0) std::abort();
}

}  // namespace kestrane::platform::test_hooks
#endif

/*
 * Checks the built frame profile's digest against the compiled pin. Under KESTRANE_TEST_HOOKS, a
 * process-wide override can replace the digest the check sees.
 */
#include "owner/profile_self_check.h"

#include "owner/codes.h"
#include "profile/profile_document.h"
#include "profile/profile_pins.h"

namespace kestrane::owner {
namespace {

#ifdef KESTRANE_TEST_HOOKS
std::optional<std::string>& altered_digest() {
  // A function-local static starts empty and lasts for the whole process, so one override holds
  // until it is set again.
  static std::optional<std::string> digest;
  return digest;
}
#endif

std::string built_profile_digest() {
#ifdef KESTRANE_TEST_HOOKS
  if (altered_digest()) return *altered_digest();
#endif
  return profile::profile_table_digest();
}

}  // namespace

util::Result<void> profile_self_check() { return check_built_profile_digest(built_profile_digest()); }

util::Result<void> check_built_profile_digest(std::string_view built_digest) {
  constexpr std::size_t kDigestLength = 64;
  // A digest of the wrong length fails before any comparison; one of the right length must also
  // match byte for byte.
  if (built_digest.size() != kDigestLength || built_digest != profile::EXPECTED_PROFILE_SHA256) {
    return codes::PROFILE_SELF_CHECK_FAILED;
  }
  return {};
}

#ifdef KESTRANE_TEST_HOOKS
namespace test_hooks {

void alter_built_profile_digest(std::optional<std::string> digest) { altered_digest() = std::move(digest); }

}  // namespace test_hooks
#endif

}  // namespace kestrane::owner

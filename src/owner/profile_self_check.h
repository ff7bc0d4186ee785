#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kestrane::owner {

// The built-in frame profile proves at every open that it is the one the
// program was pinned to: the digest of its document, built afresh, must be 64
// characters long and equal the compiled pin byte for byte. Else
// "PROFILE_SELF_CHECK_FAILED".
util::Result<void> profile_self_check();
util::Result<void> check_built_profile_digest(std::string_view built_digest);

#ifdef KESTRANE_TEST_HOOKS
namespace test_hooks {

// From now on the self-check sees `digest` as the built profile's digest, as
// in a program whose compiled table changed after it was pinned; none puts the
// real one back. For this process only.
void alter_built_profile_digest(std::optional<std::string> digest);

}  // namespace test_hooks
#endif

}  // namespace kestrane::owner

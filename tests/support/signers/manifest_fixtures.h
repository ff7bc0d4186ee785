#pragma once

// Test-only session manifests. The fixture manifests name the fixture world: the
// compiled frame profile, revision 1 of the fixture site policy
// (`kestrane_test_signer site-policy 1`), the one-line trust chain that lists the
// confirming key (`kestrane_test_signer chain 1 --authority
// write-confirmation:write_confirmation`) and the fixture session of
// confirmation_fixtures.h. manifest_refused_with gives, for each refusal code of
// the manifest rules, a manifest refused with exactly that code. Linked by tests
// and test tools alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "profile/session_binding.h"
#include "support/signers/confirmation_fixtures.h"

namespace kestrane::test_support {

profile::SessionBinding valid_read_manifest();
// A single-write manifest carrying the fixture confirmation issued at `issued_unix`.
profile::SessionBinding valid_write_manifest(std::int64_t issued_unix = kConfirmationIssuedUnix);

// The compact form, the one a manifest file may hold, and the array form of the
// same eighteen values, which the reader takes and the strict parse refuses.
std::string manifest_text(const profile::SessionBinding& binding);
std::string manifest_array_text(const profile::SessionBinding& binding);

// The binding with one edit that the manifest rules refuse with `code`
// ("MANIFEST_..."); none for a code those rules do not give.
std::optional<profile::SessionBinding> manifest_refused_with(std::string_view code, profile::SessionBinding binding);

}  // namespace kestrane::test_support

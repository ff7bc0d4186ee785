#pragma once

#include "profile/session_binding.h"
#include "util/result.h"

namespace kestrane::profile {

// The rules every binding must meet before anything acts on it, looking at the
// binding alone; the tests against installed state belong to the session's open.
// The first failing test decides; codes in profile/codes.h. The context's form
// is tested first and its digest only after the identity and timing tests.
util::Result<void> validate_owner_manifest(const SessionBinding& binding);

}  // namespace kestrane::profile

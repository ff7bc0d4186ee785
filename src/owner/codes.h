#pragma once

#include "util/error_code.h"

namespace kestrane::owner::codes {

// Opening a new session: the checks against the program itself, the installed
// state and the machine-wide state, in the order the open makes them.
KESTRANE_ERROR_CODE(PROFILE_SELF_CHECK_FAILED);
KESTRANE_ERROR_CODE(MANIFEST_LOCAL_STATE_MISMATCH);
KESTRANE_ERROR_CODE(MANIFEST_SITE_NOT_LOCAL_SITE);
KESTRANE_ERROR_CODE(ENDPOINT_NOT_IN_SITE_POLICY);
KESTRANE_ERROR_CODE(ENDPOINT_LOCKED);
KESTRANE_ERROR_CODE(CONFIRMATION_ALREADY_CONSUMED);
KESTRANE_ERROR_CODE(NATIVE_CLOCK_BEHIND_HIGHWATER);
KESTRANE_ERROR_CODE(WRITE_TARGET_NOT_IN_SITE_ALLOWLIST);
KESTRANE_ERROR_CODE(WRITE_RATE_LIMIT);

// Recovering a session over an earlier journal.
KESTRANE_ERROR_CODE(RECOVERY_FULL_BINDING_MISMATCH);

// Fence reasons of the session's own: its deadline ran out, or its socket was
// closed locally instead of by a close step.
KESTRANE_ERROR_CODE(ORIGINAL_LOCAL_DEADLINE_EXPIRED);
KESTRANE_ERROR_CODE(LOCAL_CLEANUP_NOT_SERVER_CLOSE);

}  // namespace kestrane::owner::codes

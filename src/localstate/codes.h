#pragma once

#include "util/error_code.h"

// The refusals of the machine-wide local state. Codes of the guards, the log
// store and the policy verifiers pass through unchanged and are not repeated.
namespace kestrane::localstate::codes {

// Native state: which members belong together, and what a later load must not fall below.
KESTRANE_ERROR_CODE(NATIVE_STATE_MEMBER_MISSING_OR_ROLLED_BACK);
KESTRANE_ERROR_CODE(SITE_POLICY_ROLLBACK);
KESTRANE_ERROR_CODE(SITE_POLICY_REPLACED_SAME_REVISION);
KESTRANE_ERROR_CODE(TRUST_POLICY_ROLLBACK);
KESTRANE_ERROR_CODE(TRUST_POLICY_REPLACED_SAME_SEQ);
KESTRANE_ERROR_CODE(TRUST_POLICY_FORKED_BELOW_HIGHWATER);
KESTRANE_ERROR_CODE(LEDGER_ROLLBACK_OR_REPLACED);
KESTRANE_ERROR_CODE(NATIVE_CLOCK_BEHIND_LEDGER);
KESTRANE_ERROR_CODE(HIGHWATER_EMPTY);

// Policy loading and trust updates.
KESTRANE_ERROR_CODE(TRUST_UPDATE_METADATA_FAILED);
KESTRANE_ERROR_CODE(TRUST_UPDATE_REJECTED);
KESTRANE_ERROR_CODE(TRUST_UPDATE_REJECTED_NOT_RECORDED);

// The write registry, when it has to be rebuilt from the operation journals.
KESTRANE_ERROR_CODE(OPS_INVENTORY_FAILED);
KESTRANE_ERROR_CODE(WRITE_REGISTRY_REBUILD_BUSY);
KESTRANE_ERROR_CODE(WRITE_REGISTRY_REBUILD_TOO_MANY);

}  // namespace kestrane::localstate::codes

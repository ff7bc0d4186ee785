#pragma once

#include <cstdint>
#include <string_view>

#include "localstate/data_roots.h"
#include "localstate/policy_loading.h"
#include "profile/session_binding.h"
#include "util/error_code.h"

// How a refused open leaves its account on disk.
namespace kestrane::owner {

// Puts the refused operation on record: its journal, created new, holding one
// fence event that names `code`, released at once. A journal that cannot be
// created (its folder exists already, say) or fenced is left as it is; `code`
// comes back in every case.
util::Code journal_open_refusal(std::string_view dir, std::string_view journal_id,
                                const profile::SessionBinding& binding, std::string_view manifest_sha256,
                                util::Code code);

// The code an open reports when loading the native state refused with `code`.
// A trust policy that went back, was replaced or forked below the highwater
// ("TRUST_POLICY_...") is recorded as a rejected trust update first, and
// reported as "TRUST_UPDATE_REJECTED_NOT_RECORDED" when that record cannot be
// made; any other code is reported as it is.
util::Code record_trust_rejection_at_open(const localstate::LocalContext& context,
                                          const localstate::TrustPolicyState& trust, std::int64_t now_unix_ms,
                                          util::Code code);

}  // namespace kestrane::owner

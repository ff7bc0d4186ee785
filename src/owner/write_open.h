#pragma once

#include <cstdint>
#include <string_view>

#include "localstate/data_roots.h"
#include "localstate/native_state.h"
#include "profile/session_binding.h"
#include "trust/site_policy.h"
#include "trust/trust_chain.h"
#include "trust/write_confirmation.h"
#include "util/result.h"

// What opening a single-write session adds: its confirmation is proved,
// held against the site and the machine's writes, then consumed for good.
namespace kestrane::owner {

// Whether the binding's confirmation may start a write now: not consumed
// before, the clock not behind the highwater, signed and naming this session,
// a target the site allows, the hourly limit not reached, and no write of
// another operation unresolved on the machine once the registry is reconciled
// (which may append registry records). The first failing check decides.
util::Result<trust::ConfirmedWrite> admit_write(const localstate::LocalContext& context,
                                                const profile::SessionBinding& binding, const trust::SitePolicy& site,
                                                const trust::TrustPolicy& trust, const localstate::NativeState& native,
                                                std::int64_t now_unix_ms);

// Consumes the confirmation: its ledger entry for this journal, then the
// highwater record that carries the new ledger head. Neither is undone when
// the other or anything later fails.
util::Result<void> consume_confirmation(localstate::NativeState& native, const profile::SessionBinding& binding,
                                        std::string_view manifest_sha256, std::string_view journal_id,
                                        std::int64_t now_unix_ms);

// The Unix second from which the confirmation may no longer be used: the
// earlier end of the trust policy and of the confirming key.
std::int64_t key_trust_not_after(const trust::TrustPolicy& trust, const trust::ConfirmedWrite& confirmed);

}  // namespace kestrane::owner

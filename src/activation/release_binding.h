#pragma once

#include <cstdint>
#include <string>

#include "activation/release.h"
#include "trust/compiled_root.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::activation {

// The two digests the install records: the validated site policy's and the
// verified trust policy's.
struct ReleaseBinding {
  std::string site_sha256;
  std::string trust_sha256;

  friend bool operator==(const ReleaseBinding&, const ReleaseBinding&) = default;
};

// The package's three policy inputs, as read from it.
struct PolicyInputs {
  util::ByteView site_policy;
  util::ByteView site_audit;
  util::ByteView trust_chain;
};

// Ties the release to this program's root key and profile, to the policy
// inputs by their digests, and to the authority the trust chain names; runs
// the checks the owner applies to those inputs once installed; and refuses a
// site policy that would allow any write on a first install. The first
// failing check decides: "ROOT_RELEASE_BINDING", "ROOT_APPROVED_PUBLIC_INPUT_PIN",
// the site policy's and its audit chain's codes unchanged,
// "INITIAL_INSTALL_WRITE_ALLOWLIST_MUST_BE_EMPTY", the trust chain's codes
// unchanged (expiry at `now_unix` included), "TRUST_CHAIN_EMPTY", the
// envelope's codes unchanged, "TRUST_PAYLOAD_SCHEMA", "ROOT_RELEASE_AUTHORITY_SCOPE".
util::Result<ReleaseBinding> bind_root_approved_release(const Release& release, const trust::Ed25519PublicKey& root,
                                                        const PolicyInputs& inputs, std::int64_t now_unix);

}  // namespace kestrane::activation

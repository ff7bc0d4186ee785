/*
 * Supplies the record framework's definitions for the manifest types, plus thin wrappers that
 * parse, write and digest a session binding through that framework.
 */
#include "profile/session_binding.h"

#include "util/hex.h"
#include "util/text_forms.h"

namespace kestrane::profile {

KESTRANE_JSON_RECORD_DEFINITION(Endpoint)
KESTRANE_JSON_RECORD_DEFINITION(ProfileRef)
KESTRANE_JSON_RECORD_DEFINITION(SitePolicyRef)
KESTRANE_JSON_RECORD_DEFINITION(TrustPolicyRef)
KESTRANE_JSON_RECORD_DEFINITION(SessionBinding)

std::optional<std::array<std::uint8_t, 4>> SessionBinding::endpoint_ipv4() const {
  return util::parse_ipv4_dotted(endpoint.ipv4);
}

std::optional<SessionBinding> parse_strict_session_binding(util::ByteView bytes) {
  return util::parse_strict_record<SessionBinding>(bytes);
}

util::Bytes serialize_session_binding_bytes(const SessionBinding& binding) {
  return util::serialize_record_bytes(binding);
}

// Hashes the freshly written compact form. The strict parser accepts only that exact form, so for
// a parsed manifest this equals the digest of its bytes.
std::string binding_sha256(const SessionBinding& binding) {
  return util::sha256_hex(serialize_session_binding_bytes(binding));
}

}  // namespace kestrane::profile

#pragma once

#include <string_view>

#include "util/bytes.h"

namespace kestrane::trust {

// Domain texts bound into every signature. They name family, kind and version, so a
// signature made for one kind of document can never pass as another kind.
inline constexpr std::string_view kTrustPolicyDomainText = "sollavant-m2 trust-policy v0.2";
inline constexpr std::string_view kFenceDispositionDomainText = "plc-l1 fence-disposition v1";
inline constexpr std::string_view kWriteConfirmationDomainText = "plc-l1 write-confirmation v1";

// The message every signature covers: the domain text, one zero byte, the signed
// bytes, and nothing else.
util::Bytes signing_message(std::string_view domain_text, util::ByteView signed_bytes);

// Ed25519 verification of `signature` over the signing message of `signed_bytes`.
bool verify_signed_bytes(util::ByteView public_key, std::string_view domain_text, util::ByteView signed_bytes,
                         util::ByteView signature);

}  // namespace kestrane::trust

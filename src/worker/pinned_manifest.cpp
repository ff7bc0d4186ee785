/*
 * Accepts a manifest only when its bytes hash to the pinned digest: the pin is checked, the file
 * is read within the size bound, then load_pinned_manifest checks bounds, digest, strict JSON form
 * and the owner manifest rules, in that order, stopping at the first failure.
 */
#include "worker/pinned_manifest.h"

#include <utility>

#include "guards/guarded_file.h"
#include "profile/manifest_validation.h"
#include "util/hex.h"
#include "worker/codes.h"

namespace kestrane::worker {

util::Result<PinnedManifest> read_pinned_manifest(std::string_view manifest_path, std::string_view pin) {
  if (!util::is_sha256_hex(pin)) return codes::MANIFEST_BOUND_OR_PIN;
  const auto bytes = guards::read_guarded_file(manifest_path, kMaxManifestBytes);
  if (!bytes) return bytes.error().code;
  return load_pinned_manifest(*bytes, pin);
}

util::Result<PinnedManifest> load_pinned_manifest(util::ByteView bytes, std::string_view pin) {
  if (bytes.empty() || bytes.size() > kMaxManifestBytes || !util::is_sha256_hex(pin)) {
    return codes::MANIFEST_BOUND_OR_PIN;
  }
  if (util::sha256_hex(bytes) != pin) return codes::MANIFEST_SHA256_MISMATCH;
  auto binding = profile::parse_strict_session_binding(bytes);
  if (!binding) return codes::STRICT_MANIFEST_JSON;
  if (const auto verdict = profile::validate_owner_manifest(*binding); !verdict) return verdict.error().code;
  // The pin is kept as given; the digest check above has made it equal to the digest of these
  // bytes.
  return PinnedManifest{std::move(*binding), std::string(pin)};
}

}  // namespace kestrane::worker

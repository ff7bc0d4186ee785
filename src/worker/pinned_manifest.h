#pragma once

// The session manifest of the process, loaded once at start-up under the digest
// the supervising process pinned on the command line. It is the only source of
// the session's parameters, and its digest is what every step must name.

#include <cstddef>
#include <string>
#include <string_view>

#include "profile/session_binding.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::worker {

inline constexpr std::size_t kMaxManifestBytes = 65'536;

struct PinnedManifest {
  profile::SessionBinding binding;  // validated
  std::string manifest_sha256;      // the pin, equal to the digest of the file's bytes
};

// Refuses a pin that is not 64 lower-case hex characters before the path is
// touched ("MANIFEST_BOUND_OR_PIN"), then reads the file through the guarded
// read (its codes, without an OS number) and loads it.
util::Result<PinnedManifest> read_pinned_manifest(std::string_view manifest_path, std::string_view pin);

// In this order: "MANIFEST_BOUND_OR_PIN" (no bytes, more than 65,536, or a bad
// pin), "MANIFEST_SHA256_MISMATCH", "STRICT_MANIFEST_JSON" (not exactly the
// compact form of one binding), then the manifest rules' own code.
util::Result<PinnedManifest> load_pinned_manifest(util::ByteView bytes, std::string_view pin);

}  // namespace kestrane::worker

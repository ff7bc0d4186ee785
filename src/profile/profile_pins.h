#pragma once

// The constants that pin the built-in frame profile: where its templates came
// from, and the digest of its document as built. Any change to the table or to
// the document changes that digest; the profile tests print the fresh value, and
// `kestrane_profile_digest` (tests/support) prints it on demand.

#include <string_view>

namespace kestrane::profile {

// The frame vectors the templates were taken from and the record that froze them.
// The files are not part of the system and are never read; their names and
// digests enter the profile's digest like every other value.
struct SourceVectors {
  std::string_view path;
  std::string_view sha256;
  std::string_view root_freeze_record;
  std::string_view root_freeze_record_sha256;
};

inline constexpr SourceVectors kSourceVectors{
    "vectors/kestrane-mx-profile-1/frames.jsonl",
    "63b70a6297531560fb5ac20206e7371ae788f01292c8b13cb8b2b9763a7396be",
    "vectors/kestrane-mx-profile-1/root-freeze.json",
    "e0cbba39e3df557014aa806842873203f8f47b6b3ab10a95701b4db585e0d920",
};

// The SHA-256 of the profile document's canonical text, as built from the
// compiled table and the values above.
inline constexpr std::string_view EXPECTED_PROFILE_SHA256 =
    "284e731496a267a96ac3ed798efa4e598a476c408e4da185589e727933441dad";

}  // namespace kestrane::profile

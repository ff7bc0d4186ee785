/*
 * Turns the manifest bytes into a Release through the generic JSON record reader, giving only
 * ROOT_RELEASE_SCHEMA on any failure.
 */
#include "activation/release.h"

#include "activation/codes.h"

namespace kestrane::activation {

KESTRANE_JSON_RECORD_DEFINITION(Release)

util::Result<Release> parse_release(util::ByteView bytes) {
  auto release = util::from_json_bytes<Release>(bytes);
  if (!release) return codes::ROOT_RELEASE_SCHEMA;
  return std::move(*release);
}

}  // namespace kestrane::activation

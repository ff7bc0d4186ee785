// Feeds arbitrary text to the reader of the security descriptor text; what it
// reads always has an owner, a group and at least one entry, every SID in a
// form that encodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/security_descriptor_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = kestrane::util::read_security_descriptor_text(text);
  if (!read) return 0;
  if (read->dacl.empty() || !kestrane::util::encode_sid(read->owner_sid) ||
      !kestrane::util::encode_sid(read->group_sid)) {
    std::abort();
  }
  for (const auto& entry : read->dacl) {
    if (entry.type > 1 || !kestrane::util::encode_sid(entry.sid)) std::abort();
  }
  return 0;
}

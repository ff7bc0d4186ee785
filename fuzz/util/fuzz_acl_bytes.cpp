// Feeds arbitrary bytes to the access-list, SID and path-text parsers; an
// allow or deny entry always carries a SID, any other entry never does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "util/acl_codec.h"
#include "util/local_path_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kestrane::util::ByteView bytes(data, size);
  const auto entries = kestrane::util::parse_acl(bytes);
  if (entries) {
    for (const auto& entry : *entries) {
      const bool decoded = entry.type <= 1;
      if (decoded == entry.sid.empty()) std::abort();
    }
  }
  (void)kestrane::util::sid_to_text(bytes);
  (void)kestrane::util::check_local_path_text({reinterpret_cast<const char*>(data), size});
  return 0;
}

#include <cstddef>
#include <cstdint>

#include "trust/site_policy.h"
#include "util/hex.h"

// Whatever the bytes, a policy that validates keeps its bounds, and both questions
// asked of it have an answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kestrane::util::ByteView bytes(data, size);
  const auto policy = kestrane::trust::validate_site_policy(bytes);
  if (!policy) return 0;
  if (policy->policy_sha256 != kestrane::util::sha256_hex(bytes) || policy->endpoints.size() > 16 ||
      policy->allow.size() > 64 || policy->revision == 0) {
    __builtin_trap();
  }
  for (const auto& rule : policy->endpoints) {
    if (!kestrane::trust::site_endpoints_allow(*policy, rule.network, rule.port)) __builtin_trap();
  }
  for (const auto& entry : policy->allow) {
    if (!kestrane::trust::allowlist_permits_write(*policy, entry.device, entry.index_max,
                                                  entry.is_range ? entry.max : 1)) {
      __builtin_trap();
    }
  }
  return 0;
}

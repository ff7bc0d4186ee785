#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/signers/site_fixtures.h"
#include "trust/site_audit_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const auto files = kestrane::test_support::site_files(2);
  static const auto policy = kestrane::trust::validate_site_policy(kestrane::util::as_bytes(files.policy));
  if (!policy) __builtin_trap();
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Odd first byte: the rest follows the valid chain's first line, so the second
  // line's links and the tail checks are reached. Even: the rest is the whole file.
  const std::string audit = (data[0] & 1) != 0 ? files.audit.substr(0, files.audit.find('\n') + 1) + rest : rest;
  const auto verified = kestrane::trust::verify_site_audit_chain(kestrane::util::as_bytes(audit),
                                                                 kestrane::util::as_bytes(files.policy), *policy);
  // A chain that ends at this policy has one line per revision.
  if (verified && std::count(audit.begin(), audit.end(), '\n') != 2) __builtin_trap();
  return 0;
}

#pragma once

#include <cstdint>
#include <string_view>

#include "localstate/data_roots.h"
#include "profile/session_binding.h"
#include "util/result.h"

namespace kestrane::owner {

// The machine-wide registry of writes whose outcome is unresolved, as a step
// uses it: a write is registered before its intent is journaled, and settled
// after the clean close of its operation. While another operation's write is
// unresolved, no write may start on any endpoint of the machine.
class WriteRegistry {
 public:
  // Registers this operation's possible write: "NATIVE_UNRESOLVED_WRITE_FENCE"
  // when another operation's write is unresolved, and
  // "WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT" when the registry cannot be used.
  virtual util::Result<void> record_write_may(const localstate::LocalContext& context,
                                              const profile::SessionBinding& binding, std::string_view binding_sha256,
                                              std::string_view journal_id, std::int64_t now_unix_ms) = 0;
  // Settles the operation's write after its clean close. The step does not
  // depend on it: an entry left pending is settled later by reconciliation.
  virtual void record_clean(const localstate::LocalContext& context, std::string_view operation_id,
                            std::int64_t now_unix_ms) = 0;

 protected:
  WriteRegistry() = default;
  WriteRegistry(const WriteRegistry&) = default;
  WriteRegistry& operator=(const WriteRegistry&) = default;
  ~WriteRegistry() = default;
};

}  // namespace kestrane::owner

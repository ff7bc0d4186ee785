#include "localstate/write_registry_records.h"

#include <cstdlib>
#include <utility>

#include "localstate/stored_time.h"
#include "util/json_parse.h"

namespace kestrane::localstate {

KESTRANE_JSON_RECORD_DEFINITION(PendingWrite)
KESTRANE_JSON_RECORD_DEFINITION(RegistryRecord)

// Read back from the stored form itself, so the two cannot name or write a
// member differently.
util::JsonValue PendingWrite::to_value() const {
  auto value = util::parse_json_text(util::serialize_record_bytes(*this), util::RepeatedKeys::refuse);
  if (!value) std::abort();  // the record writer's own output is always one JSON object
  return std::move(*value);
}

PendingWrite make_pending_write(std::string journal_dir, const profile::SessionBinding& binding,
                                std::string binding_sha256, std::string journal_id, PendingOrigin origin,
                                std::int64_t now_unix_ms) {
  return PendingWrite{std::move(journal_dir),     binding.operation_id,  std::move(journal_id),
                      std::move(binding_sha256),  binding.device_id,     binding.site_id,
                      binding.endpoint.ipv4,      binding.endpoint.port, origin,
                      stored_unix_ms(now_unix_ms)};
}

PendingWrite make_unreadable_pending_write(std::string journal_dir, std::int64_t now_unix_ms) {
  PendingWrite entry;
  entry.journal_dir = std::move(journal_dir);
  entry.origin = PendingOrigin::rebuilt_unreadable;
  entry.since_unix_ms = stored_unix_ms(now_unix_ms);
  return entry;
}

}  // namespace kestrane::localstate

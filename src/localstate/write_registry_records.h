#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "profile/session_binding.h"
#include "util/json_record.h"
#include "util/json_value.h"

// The records of the write registry: the machine's writes whose outcome is
// not settled. Every record carries the whole pending list as it stands after
// it, so the registry's state is the list of its newest record; settling a
// write is a new record without it. Stored in the compact record form, keys
// in declaration order, absent values as null.
namespace kestrane::localstate {

// Why a registry record was written.
enum class RegistryKind : std::uint8_t { rebuilt, write_may, clean, dispositioned, recovered_clean };

constexpr std::array<std::string_view, 5> json_enum_names(RegistryKind /*kind*/) {
  return {"rebuilt", "write_may", "clean", "dispositioned", "recovered_clean"};
}

// How a pending write came to be: registered before a write step, found
// unsettled in a readable journal by a rebuild, or standing for a journal
// folder that a rebuild could not reopen.
enum class PendingOrigin : std::uint8_t { write_may, rebuilt, rebuilt_unreadable };

constexpr std::array<std::string_view, 3> json_enum_names(PendingOrigin /*origin*/) {
  return {"write_may", "rebuilt", "rebuilt_unreadable"};
}

// One write whose outcome is not settled. `journal_dir` is its identity: a
// list never holds two entries of one journal folder. An entry made from a
// session binding has every optional field; one made without a readable
// binding has none.
struct PendingWrite {
  std::string journal_dir;
  std::optional<std::string> operation_id;
  std::optional<std::string> journal_id;
  std::optional<std::string> binding_sha256;
  std::optional<std::string> device_id;
  std::optional<std::string> site_id;
  std::optional<std::string> endpoint_ipv4;
  std::optional<std::uint16_t> endpoint_port;
  PendingOrigin origin = PendingOrigin::write_may;
  std::uint64_t since_unix_ms = 0;

  static constexpr auto json_fields() {
    using R = PendingWrite;
    return std::tuple{util::json_field("journal_dir", &R::journal_dir),
                      util::json_field("operation_id", &R::operation_id),
                      util::json_field("journal_id", &R::journal_id),
                      util::json_field("binding_sha256", &R::binding_sha256),
                      util::json_field("device_id", &R::device_id),
                      util::json_field("site_id", &R::site_id),
                      util::json_field("endpoint_ipv4", &R::endpoint_ipv4),
                      util::json_field("endpoint_port", &R::endpoint_port),
                      util::json_field("origin", &R::origin),
                      util::json_field("since_unix_ms", &R::since_unix_ms)};
  }
  friend bool operator==(const PendingWrite&, const PendingWrite&) = default;

  // The ten fields as an object under the keys of the stored form, absent
  // values as null, for the local-state report.
  util::JsonValue to_value() const;
};
KESTRANE_JSON_RECORD(PendingWrite);

struct RegistryRecord {
  RegistryKind kind = RegistryKind::rebuilt;
  // The journal folder the record is about; empty for a rebuilt record.
  std::string journal_dir;
  // The applied disposition, for a dispositioned record only.
  std::optional<std::string> disposition_id;
  std::uint64_t recorded_unix_ms = 0;
  std::vector<PendingWrite> pending;

  static constexpr auto json_fields() {
    using R = RegistryRecord;
    return std::tuple{util::json_field("kind", &R::kind), util::json_field("journal_dir", &R::journal_dir),
                      util::json_field("disposition_id", &R::disposition_id),
                      util::json_field("recorded_unix_ms", &R::recorded_unix_ms),
                      util::json_field("pending", &R::pending)};
  }
  friend bool operator==(const RegistryRecord&, const RegistryRecord&) = default;
};
KESTRANE_JSON_RECORD(RegistryRecord);

// An entry for the journal folder `journal_dir` of the operation `binding`
// describes, whose journal holds `binding_sha256` and has the log id
// `journal_id`; since `now_unix_ms` (0 when negative).
PendingWrite make_pending_write(std::string journal_dir, const profile::SessionBinding& binding,
                                std::string binding_sha256, std::string journal_id, PendingOrigin origin,
                                std::int64_t now_unix_ms);

// An entry of a journal folder whose binding could not be read: only its
// name, origin "rebuilt_unreadable" and the time.
PendingWrite make_unreadable_pending_write(std::string journal_dir, std::int64_t now_unix_ms);

}  // namespace kestrane::localstate

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "util/json_record.h"
#include "util/json_value.h"

// The records of the machine-wide logs in `native`. Each is stored in the
// compact record form, keys in the declaration order below, and a log whose
// stored record differs from that form in any byte does not open. Times are
// Unix milliseconds from the system clock, stored as 0 when negative.
namespace kestrane::localstate {

// One write confirmation consumed by a session open.
struct LedgerEntry {
  std::string confirmation_id;
  std::string operation_id;
  std::string binding_sha256;
  std::string journal_id;
  std::uint64_t consumed_unix_ms = 0;
  // The PLC endpoint: its IPv4 text, a colon and the port in decimal.
  std::string endpoint;

  static constexpr auto json_fields() {
    using R = LedgerEntry;
    return std::tuple{
        util::json_field("confirmation_id", &R::confirmation_id),   util::json_field("operation_id", &R::operation_id),
        util::json_field("binding_sha256", &R::binding_sha256),     util::json_field("journal_id", &R::journal_id),
        util::json_field("consumed_unix_ms", &R::consumed_unix_ms), util::json_field("endpoint", &R::endpoint)};
  }
  friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};
KESTRANE_JSON_RECORD(LedgerEntry);

// The state that no later load may fall below: the site policy, the current
// trust policy (updates applied) and the ledger's head, and when it was seen.
struct HighwaterRecord {
  std::uint64_t site_policy_revision = 0;
  std::string site_policy_sha256;
  std::uint64_t trust_policy_seq = 0;
  std::string trust_policy_sha256;
  std::uint64_t ledger_seq = 0;
  std::string ledger_head;
  // Never smaller than the record before it.
  std::uint64_t recorded_unix_ms = 0;

  static constexpr auto json_fields() {
    using R = HighwaterRecord;
    return std::tuple{util::json_field("site_policy_revision", &R::site_policy_revision),
                      util::json_field("site_policy_sha256", &R::site_policy_sha256),
                      util::json_field("trust_policy_seq", &R::trust_policy_seq),
                      util::json_field("trust_policy_sha256", &R::trust_policy_sha256),
                      util::json_field("ledger_seq", &R::ledger_seq),
                      util::json_field("ledger_head", &R::ledger_head),
                      util::json_field("recorded_unix_ms", &R::recorded_unix_ms)};
  }
  friend bool operator==(const HighwaterRecord&, const HighwaterRecord&) = default;
};
KESTRANE_JSON_RECORD(HighwaterRecord);

// One refused trust update or trust-policy rollback.
struct TrustEvent {
  std::string outcome;
  std::string code;
  // Line feeds in the installed chain file: its last sequence number when valid.
  std::uint64_t installed_seq = 0;
  // The digest of the pending update file, or one of the marker words below.
  std::string updates_sha256;
  std::uint64_t recorded_unix_ms = 0;

  static constexpr auto json_fields() {
    using R = TrustEvent;
    return std::tuple{util::json_field("outcome", &R::outcome), util::json_field("code", &R::code),
                      util::json_field("installed_seq", &R::installed_seq),
                      util::json_field("updates_sha256", &R::updates_sha256),
                      util::json_field("recorded_unix_ms", &R::recorded_unix_ms)};
  }
  friend bool operator==(const TrustEvent&, const TrustEvent&) = default;

  // The five fields as an object under the keys of the stored form.
  util::JsonValue to_value() const;
};
KESTRANE_JSON_RECORD(TrustEvent);

inline constexpr std::string_view kTrustEventRejected = "rejected";
// What stands in `updates_sha256` when no update digest applies: the update
// folder or file could not be probed, checked or read; no update file while
// the chain was loaded; no update file when a rollback was refused.
inline constexpr std::string_view kUpdatesUnreadable = "unreadable";
inline constexpr std::string_view kUpdatesNone = "none";
inline constexpr std::string_view kUpdatesAbsent = "absent";

// One applied fence disposition.
struct DispositionEntry {
  std::string disposition_id;
  std::string operation_id;
  std::string device_id;
  std::string site_id;
  std::string journal_dir;
  std::optional<std::string> journal_id;
  std::optional<std::string> binding_sha256;
  std::optional<std::string> journal_chain_head;
  std::optional<std::string> fence_reason;
  bool cleared_pending_write = false;
  std::string envelope_hex;
  std::string envelope_sha256;
  std::uint64_t consumed_unix_ms = 0;

  static constexpr auto json_fields() {
    using R = DispositionEntry;
    return std::tuple{util::json_field("disposition_id", &R::disposition_id),
                      util::json_field("operation_id", &R::operation_id),
                      util::json_field("device_id", &R::device_id),
                      util::json_field("site_id", &R::site_id),
                      util::json_field("journal_dir", &R::journal_dir),
                      util::json_field("journal_id", &R::journal_id),
                      util::json_field("binding_sha256", &R::binding_sha256),
                      util::json_field("journal_chain_head", &R::journal_chain_head),
                      util::json_field("fence_reason", &R::fence_reason),
                      util::json_field("cleared_pending_write", &R::cleared_pending_write),
                      util::json_field("envelope_hex", &R::envelope_hex),
                      util::json_field("envelope_sha256", &R::envelope_sha256),
                      util::json_field("consumed_unix_ms", &R::consumed_unix_ms)};
  }
  friend bool operator==(const DispositionEntry&, const DispositionEntry&) = default;
};
KESTRANE_JSON_RECORD(DispositionEntry);

}  // namespace kestrane::localstate

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "chained_log/records.h"
#include "journal/step_request.h"
#include "profile/session_binding.h"
#include "util/bytes.h"
#include "util/json_record.h"

// What a journal directory holds beside its log's events: the binding it was
// created for, in its initialization record, and one may-marker file per step
// that was let reach the PLC. Each is read back only in the exact form its
// writer gives.
namespace kestrane::journal {

// What a journal is bound to: the whole manifest of its session and the digest
// of that manifest's compact form.
struct JournalMeta {
  profile::SessionBinding binding;
  std::string binding_sha256;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("binding", &JournalMeta::binding),
                      util::json_field("binding_sha256", &JournalMeta::binding_sha256)};
  }
  friend bool operator==(const JournalMeta&, const JournalMeta&) = default;
};
KESTRANE_JSON_RECORD(JournalMeta);

// A journal's initialization.json: the log store's initialization record with
// the journal's meta, byte for byte.
using Init = chained_log::Initialization<JournalMeta>;

// The content of one may-marker file.
struct MayMarker {
  std::string schema;
  std::string journal_id;
  std::string io_id;
  std::string request_sha256;  // of the step request's compact text

  static constexpr auto json_fields() {
    return std::tuple{
        util::json_field("schema", &MayMarker::schema), util::json_field("journal_id", &MayMarker::journal_id),
        util::json_field("io_id", &MayMarker::io_id), util::json_field("request_sha256", &MayMarker::request_sha256)};
  }
  friend bool operator==(const MayMarker&, const MayMarker&) = default;
};
KESTRANE_JSON_RECORD(MayMarker);

std::optional<Init> parse_strict_journal_init(util::ByteView bytes);
std::optional<MayMarker> parse_strict_may_marker(util::ByteView bytes);
util::Bytes serialize_may_marker_bytes(const MayMarker& marker);

// "may-", the step's sequence zero-padded to at least four digits, "-", the
// first 16 hex characters of the SHA-256 of its io_id, ".json".
std::string may_marker_name(const StepRequest& request);

// The names a journal directory may hold beside the log's own members: 30
// bytes, "may-" ... ".json". Which step a name belongs to is the reopen's check.
bool is_may_marker_member(std::string_view name);

// The initialization record of the journal directory `dir`, read without
// opening the journal: only when it is strict, of the journal schema and a
// 32-hex log id, and binds a valid manifest under that manifest's own digest.
// None for anything else, a directory held by a live journal included.
std::optional<Init> read_journal_init(std::string_view dir);

}  // namespace kestrane::journal

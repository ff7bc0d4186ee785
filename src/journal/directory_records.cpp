/*
 * Reads and writes the files a journal directory holds beside its log's events: the initialization
 * record and the may-markers. Parsing is strict, so only the exact bytes the serializer writes are
 * read back. A marker's name comes from the step's sequence and a digest of its io_id. The init
 * reader goes from file read to parse, schema and id checks, and then the binding's digest.
 */
#include "journal/directory_records.h"

#include <algorithm>

#include "chained_log/format.h"
#include "guards/guarded_file.h"
#include "journal/bounds.h"
#include "journal/events.h"
#include "profile/manifest_validation.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::journal {

KESTRANE_JSON_RECORD_DEFINITION(JournalMeta)
KESTRANE_JSON_RECORD_DEFINITION(MayMarker)
namespace {

constexpr std::string_view kMarkerPrefix = "may-";
constexpr std::string_view kMarkerSuffix = ".json";
// "may-" (4) + four digits + "-" (1) + 16 digest characters + ".json" (5) = 30, so a sequence
// above 9999 gives a 31-byte name that is_may_marker_member does not match.
constexpr std::size_t kMarkerNameLength = 30;
constexpr std::size_t kMarkerSequenceDigits = 4;
constexpr std::size_t kMarkerIoIdDigestChars = 16;

}  // namespace

std::optional<Init> parse_strict_journal_init(util::ByteView bytes) { return util::parse_strict_record<Init>(bytes); }

std::optional<MayMarker> parse_strict_may_marker(util::ByteView bytes) {
  return util::parse_strict_record<MayMarker>(bytes);
}

util::Bytes serialize_may_marker_bytes(const MayMarker& marker) { return util::serialize_record_bytes(marker); }

std::string may_marker_name(const StepRequest& request) {
  std::string sequence = std::to_string(request.sequence);
  // Padding is on the left only: sequence 7 becomes 0007, while 12345 stays five digits.
  if (sequence.size() < kMarkerSequenceDigits) sequence.insert(0, kMarkerSequenceDigits - sequence.size(), '0');
  const std::string io_id_digest = util::sha256_hex(util::as_bytes(request.io_id));
  return std::string(kMarkerPrefix) + sequence + "-" + io_id_digest.substr(0, kMarkerIoIdDigestChars) +
         std::string(kMarkerSuffix);
}

bool is_may_marker_member(std::string_view name) {
  return name.size() == kMarkerNameLength && name.starts_with(kMarkerPrefix) && name.ends_with(kMarkerSuffix);
}

std::optional<Init> read_journal_init(std::string_view dir) {
  // The read is capped at kJournalInitBound bytes, and any read failure yields none rather than an
  // error.
  const auto bytes =
      guards::read_guarded_file(util::join_path(dir, chained_log::kInitializationName), kJournalInitBound);
  if (!bytes) return std::nullopt;
  auto init = parse_strict_journal_init(*bytes);
  if (!init || init->schema != kJournalSchema || !util::is_lower_hex_id(init->log_id)) return std::nullopt;
  const profile::SessionBinding& binding = init->meta.binding;
  if (!profile::validate_owner_manifest(binding)) return std::nullopt;
  // The stored digest must equal one recomputed from the binding, so a file whose binding no
  // longer matches its digest is refused.
  if (profile::binding_sha256(binding) != init->meta.binding_sha256) return std::nullopt;
  return init;
}

}  // namespace kestrane::journal

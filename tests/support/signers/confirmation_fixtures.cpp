/*
 * Builds signed write confirmations for tests. valid_confirmation_record fills a record for the
 * fixture session, and confirmation_record_text turns it into canonical JSON. confirmation_ref
 * signs those bytes and packs the record hex, signature hex and key id into a reference.
 * confirmation_refused_with runs the same steps with one RefusalKnob from a static table, which
 * edits the record or signer before signing, the text being signed, or the finished reference.
 * utc_text and civil_from_days produce the record's timestamps from Unix seconds with plain
 * integer arithmetic.
 */
#include "support/signers/confirmation_fixtures.h"

#include <cctype>
#include <functional>
#include <utility>
#include <vector>

#include "support/record_json.h"
#include "util/text_forms.h"

namespace kestrane::test_support {
namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Shifts the count so each year starts in March and the leap day falls last, then splits it into
// 400-year eras of 146097 days. Example, days 0: 719468, era 4, day_of_era 135080, year_of_era
// 369, day_of_year 306, month_index 10, day 1, month 1, year 369 + 1600 + 1 = 1970, which is the
// Unix epoch.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  // Rounds toward minus infinity for negative day counts, so day_of_era always lands in 0..146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned month_index = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const unsigned month = month_index < 10 ? month_index + 3 : month_index - 9;
  // January and February count as part of the March-based year before, hence the added one.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Meant for values 0 to 99; its only caller passes month, day, hour, minute and second.
std::string two_digits(std::int64_t value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

std::string upper_case(std::string text) {
  // The unsigned char cast keeps std::toupper defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// How one refusal is produced: an edit of the record before it is signed, of the
// signing, of the signed text, or of the reference after signing.
struct RefusalKnob {
  std::string_view code;
  // Applied first, to a fresh valid record and the default signing.
  std::function<void(trust::WriteConfirmationRecord&, ConfirmationSigning&)> before_signing;
  // Maps the canonical record text to the exact bytes that get signed and hex-encoded.
  std::function<std::string(std::string)> signed_text;
  // Applied last, to the reference built from the signed text, so its edits never reach the
  // signature.
  std::function<void(trust::WriteConfirmationRef&)> after_signing;
};

void no_record_edit(trust::WriteConfirmationRecord&, ConfirmationSigning&) {}
std::string same_text(std::string text) { return text; }
void no_ref_edit(trust::WriteConfirmationRef&) {}

// Adapts a record-only edit to before_signing; the signing, the text and the reference stay as
// they are.
RefusalKnob record_knob(std::string_view code, std::function<void(trust::WriteConfirmationRecord&)> edit) {
  return {code, [edit](trust::WriteConfirmationRecord& r, ConfirmationSigning&) { edit(r); }, same_text, no_ref_edit};
}

RefusalKnob ref_knob(std::string_view code, std::function<void(trust::WriteConfirmationRef&)> edit) {
  return {code, no_record_edit, same_text, std::move(edit)};
}

// Each entry breaks one thing. Examples: the reference id upper-cased after signing, record_hex
// made odd-length, the signature cut by one byte, or a trailing blank on the signed text. Others
// sign under the disposition domain text, blank the 'T' at index 10 of issued_utc, or set a 61 s
// window, one past the valid record's 60 s.
const std::vector<RefusalKnob>& refusal_knobs() {
  using Record = trust::WriteConfirmationRecord;
  // Built once on first call. confirmation_refused_with uses the first entry whose code matches.
  static const std::vector<RefusalKnob> knobs = {
      ref_knob("CONFIRMATION_REFERENCE_FORMAT",
               [](trust::WriteConfirmationRef& ref) { ref.confirmation_id = upper_case(ref.confirmation_id); }),
      ref_knob("CONFIRMATION_RECORD_HEX", [](trust::WriteConfirmationRef& ref) { ref.record_hex += "0"; }),
      ref_knob("CONFIRMATION_SIGNATURE_HEX",
               [](trust::WriteConfirmationRef& ref) { ref.signature_hex.resize(ref.signature_hex.size() - 2); }),
      {"CONFIRMATION_NOT_CANONICAL", no_record_edit, [](std::string text) { return text + " "; }, no_ref_edit},
      record_knob("CONFIRMATION_SCHEMA", [](Record& r) { r.schema = "plc-write-confirmation/2"; }),
      {"CONFIRMATION_KEY_NOT_IN_TRUST_POLICY",
       [](Record&, ConfirmationSigning& s) { s.signer = authority_signing_key("not-listed"); }, same_text, no_ref_edit},
      {"CONFIRMATION_SIGNATURE_INVALID",
       [](Record&, ConfirmationSigning& s) { s.domain_text = "plc-l1 fence-disposition v1"; }, same_text, no_ref_edit},
      record_knob("CONFIRMATION_TIME_FORMAT", [](Record& r) { r.issued_utc[10] = ' '; }),
      record_knob("CONFIRMATION_EXPIRED_OR_NOT_YET_VALID",
                  [](Record& r) { r.expires_utc = utc_text(*util::parse_utc_timestamp(r.issued_utc) + 61); }),
      record_knob("CONFIRMATION_IDENTITY_MISMATCH", [](Record& r) { r.tenant_id = "tenant-2"; }),
      record_knob("CONFIRMATION_OPERATION_MISMATCH", [](Record& r) { r.operation_id = "op-2024-0002"; }),
      record_knob("CONFIRMATION_ENDPOINT_MISMATCH", [](Record& r) { r.plc_endpoint.port = kFixturePort + 1; }),
      record_knob("CONFIRMATION_TRUST_SEQ_MISMATCH", [](Record& r) { r.trust_policy_seq = 2; }),
      record_knob("CONFIRMATION_KIND_DEVICE", [](Record& r) { r.device = "D"; }),
      record_knob("CONFIRMATION_TARGET_OUTSIDE_HARD_LIMIT", [](Record& r) { r.index = 64; }),
  };
  return knobs;
}

}  // namespace

// The fields follow ConfirmationBinding's order and use the same constants
// valid_confirmation_record writes, so a valid record names this binding.
trust::ConfirmationBinding fixture_confirmation_binding() {
  return {kFixtureTenant, kFixtureSite, kFixtureDevice, kFixtureOperation, kFixtureIpv4, kFixturePort};
}

trust::PolicyPayload confirmation_policy_payload() {
  // Takes the first payload of the one-line chain and replaces its authority keys, leaving the
  // confirming key as the only one listed.
  trust::PolicyPayload policy = chain_policies(1).front();
  policy.operation_authority_keys = {authority_key_entry(kConfirmingKeyLabel, trust::kRoleWriteConfirmation)};
  return policy;
}

trust::TrustPolicy confirmation_trust_policy() {
  return verified_trust_policy(confirmation_policy_payload().operation_authority_keys);
}

std::string utc_text(std::int64_t unix_seconds) {
  // Floor division, so negative seconds fall on the day before day 0. For example, -1 gives days
  // -1 and second_of_day 86399, printed as 23:59:59.
  const std::int64_t days = (unix_seconds >= 0 ? unix_seconds : unix_seconds - 86399) / 86400;
  const std::int64_t second_of_day = unix_seconds - days * 86400;
  const CivilDate date = civil_from_days(days);
  return std::to_string(date.year) + "-" + two_digits(date.month) + "-" + two_digits(date.day) + "T" +
         two_digits(second_of_day / 3600) + ":" + two_digits(second_of_day / 60 % 60) + ":" +
         two_digits(second_of_day % 60) + "Z";
}

// The identity fields come from the fixture constants, expires_utc is exactly 60 s after
// issued_utc, and trust_policy_seq 1 matches the one-line chain.
trust::WriteConfirmationRecord valid_confirmation_record(std::int64_t issued_unix) {
  trust::WriteConfirmationRecord record;
  record.schema = "plc-write-confirmation/1";
  record.confirmation_id = std::string(kFixtureConfirmationId);
  record.tenant_id = std::string(kFixtureTenant);
  record.site_id = std::string(kFixtureSite);
  record.device_id = std::string(kFixtureDevice);
  record.plc_endpoint = {std::string(kFixtureIpv4), kFixturePort};
  record.kind = "write_bit";
  record.device = "M";
  record.index = 5;
  record.value = 1;
  record.operation_id = std::string(kFixtureOperation);
  record.operator_ref = "operator-7";
  record.issued_utc = utc_text(issued_unix);
  record.expires_utc = utc_text(issued_unix + 60);
  record.trust_policy_seq = 1;
  return record;
}

// Object form; these are the bytes confirmation_ref signs and hex-encodes into the reference.
std::string confirmation_record_text(const trust::WriteConfirmationRecord& record) {
  return canonical_text(json_value_of(record));
}

std::string confirmation_record_array_text(const trust::WriteConfirmationRecord& record) {
  return canonical_text(json_array_of(record));
}

// Signs record_text as given, canonical or not, so callers can sign altered text. The key id is
// always taken from the signer's own public key.
trust::WriteConfirmationRef confirmation_ref(std::string_view record_text, std::string_view confirmation_id,
                                             const ConfirmationSigning& signing) {
  const util::ByteView bytes = util::as_bytes(record_text);
  return trust::WriteConfirmationRef{std::string(confirmation_id), hex_of(bytes),
                                     hex_of(sign_document(signing.signer, signing.domain_text, bytes, signing.form)),
                                     key_id_of(signing.signer.public_key())};
}

trust::WriteConfirmationRef confirmation_ref(const trust::WriteConfirmationRecord& record,
                                             const ConfirmationSigning& signing) {
  return confirmation_ref(confirmation_record_text(record), record.confirmation_id, signing);
}

// Each call starts from a fresh valid record and the default signing, so only this knob's edits
// differ from a valid confirmation. An unknown code, an empty one included, matches no entry and
// gives nullopt.
std::optional<trust::WriteConfirmationRef> confirmation_refused_with(std::string_view code, std::int64_t issued_unix) {
  for (const RefusalKnob& knob : refusal_knobs()) {
    if (knob.code != code) continue;
    trust::WriteConfirmationRecord record = valid_confirmation_record(issued_unix);
    ConfirmationSigning signing;
    knob.before_signing(record, signing);
    trust::WriteConfirmationRef ref =
        confirmation_ref(knob.signed_text(confirmation_record_text(record)), record.confirmation_id, signing);
    knob.after_signing(ref);
    return ref;
  }
  return std::nullopt;
}

}  // namespace kestrane::test_support

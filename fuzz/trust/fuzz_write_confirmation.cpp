#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "support/record_json.h"
#include "support/signers/confirmation_fixtures.h"
#include "trust/write_confirmation.h"
#include "trust/write_limits.h"
#include "util/canonical_json.h"
#include "util/json_parse.h"
#include "util/text_forms.h"

namespace {

namespace ts = kestrane::test_support;
using kestrane::trust::WriteConfirmationRef;

// The four reference texts, separated by line feeds.
WriteConfirmationRef raw_reference(std::string_view rest) {
  WriteConfirmationRef ref;
  std::string* fields[] = {&ref.confirmation_id, &ref.record_hex, &ref.signature_hex, &ref.key_id};
  std::size_t field = 0;
  for (const char c : rest) {
    if (c == '\n' && field < 3) {
      ++field;
    } else {
      *fields[field] += c;
    }
  }
  return ref;
}

// The fixture record with member `target` (in key order) set to the JSON value
// `value` (to the text itself when it is no JSON), signed by the confirming key.
WriteConfirmationRef spliced_record(std::size_t target, std::string_view value) {
  static const kestrane::util::JsonValue kRecord = ts::json_value_of(ts::valid_confirmation_record());
  kestrane::util::JsonValue record = kRecord;
  auto* members = record.as_object();
  auto member = members->begin() + static_cast<std::ptrdiff_t>(target % members->size());
  const std::string key = member->first;
  auto parsed = kestrane::util::parse_json_text(kestrane::util::as_bytes(value), kestrane::util::RepeatedKeys::refuse);
  members->insert_or_assign(key, parsed ? std::move(*parsed) : kestrane::util::JsonValue(std::string(value)));
  const auto text = kestrane::util::serialize_canonical_json(record);
  const std::string signed_text = text ? std::string(text->begin(), text->end()) : std::string(value);
  return ts::confirmation_ref(signed_text, ts::kFixtureConfirmationId);
}

bool keeps_its_bounds(const kestrane::trust::ConfirmedWrite& confirmed, std::int64_t now_ms) {
  const kestrane::trust::WriteHardLimit* limit = nullptr;
  for (const auto& candidate : kestrane::trust::kWriteHardLimits) {
    if (candidate.device == confirmed.device) limit = &candidate;
  }
  const std::int64_t length = confirmed.expires_unix - confirmed.issued_unix;
  return limit != nullptr && confirmed.index <= limit->index_max && confirmed.value <= limit->value_max() &&
         length >= 1 && length <= 60 && now_ms >= confirmed.issued_unix * 1000 - 5000 &&
         now_ms <= confirmed.expires_unix * 1000 + 5000 && confirmed.key_not_after >= 0;
}

}  // namespace

// Three ways in: the reference's four texts as given; a record of the given bytes
// signed by the confirming key, so the record reader and the content checks see
// it; or the fixture record with one member replaced, signed likewise. The time
// moves across the confirmation's window. Whatever comes in, a refusal is one of
// the verifier's codes and a confirmed write keeps the hard limits and its window.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const kestrane::trust::TrustPolicy kPolicy = ts::confirmation_trust_policy();
  static const kestrane::trust::ConfirmationBinding kBinding = ts::fixture_confirmation_binding();
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  WriteConfirmationRef ref;
  switch (data[0] & 3) {
    case 1:
      ref = ts::confirmation_ref(rest, ts::kFixtureConfirmationId);
      break;
    case 2:
      ref = spliced_record(data[1], rest);
      break;
    default:
      ref = raw_reference(rest);
      break;
  }
  const std::int64_t now_ms = (ts::kConfirmationIssuedUnix - 8) * 1000 + (data[0] >> 2) * 1250;

  const auto confirmed = kestrane::trust::verify_write_confirmation(ref, kPolicy, kBinding, now_ms);
  if (confirmed) {
    if (!keeps_its_bounds(*confirmed, now_ms)) __builtin_trap();
  } else if (confirmed.error().os_error || confirmed.error().code.text().substr(0, 13) != "CONFIRMATION_") {
    __builtin_trap();
  }
  return 0;
}

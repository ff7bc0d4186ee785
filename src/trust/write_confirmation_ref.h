#pragma once

// The reference to a signed write confirmation that a single-write session
// manifest carries. The manifest only carries it; write_confirmation.h verifies
// what it refers to.

#include <optional>
#include <string>
#include <tuple>

#include "util/json_record.h"
#include "util/json_value.h"
#include "util/json_writer.h"

namespace kestrane::trust {

struct WriteConfirmationRef {
  std::string confirmation_id;
  std::string record_hex;
  std::string signature_hex;
  std::string key_id;

  static constexpr auto json_fields() {
    using R = WriteConfirmationRef;
    return std::tuple{util::json_field("confirmation_id", &R::confirmation_id),
                      util::json_field("record_hex", &R::record_hex),
                      util::json_field("signature_hex", &R::signature_hex), util::json_field("key_id", &R::key_id)};
  }
  friend bool operator==(const WriteConfirmationRef&, const WriteConfirmationRef&) = default;
};
KESTRANE_JSON_RECORD(WriteConfirmationRef);

// The record framework's reader and writer of the reference, under the names the
// manifest's format gives them: the object with exactly the four keys or the array
// of the four texts; no field is examined here.
inline std::optional<WriteConfirmationRef> read_write_confirmation_ref(const util::JsonValue& value) {
  return util::from_json_value<WriteConfirmationRef>(value);
}

// Null reads as none; an outer none is a refusal.
inline std::optional<std::optional<WriteConfirmationRef>> read_optional_write_confirmation_ref(
    const util::JsonValue& value) {
  return util::from_json_value<std::optional<WriteConfirmationRef>>(value);
}

inline void serialize_write_confirmation_ref(util::JsonWriter& out, const WriteConfirmationRef& ref) {
  util::JsonKind<WriteConfirmationRef>::write(out, ref);
}

}  // namespace kestrane::trust

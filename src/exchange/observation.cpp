#include "exchange/observation.h"

#include <string>
#include <utility>

namespace kestrane::exchange {

KESTRANE_JSON_RECORD_DEFINITION(CallRecord)
KESTRANE_JSON_RECORD_DEFINITION(CloseFacts)
KESTRANE_JSON_RECORD_DEFINITION(Observation)
namespace {

template <typename T>
util::JsonValue member_value(const T& value) {
  return util::JsonValue(value);
}

template <typename T>
util::JsonValue member_value(const std::optional<T>& value) {
  return value ? util::JsonValue(*value) : util::JsonValue(nullptr);
}

// A record of scalar fields as an object under the keys of its compact text,
// so the two forms cannot name a member differently.
template <util::JsonRecord Record>
util::JsonValue flat_record_value(const Record& record) {
  util::JsonObject object;
  std::apply(
      [&](const auto&... field) {
        (object.insert_or_assign(std::string(field.name), member_value(record.*field.member)), ...);
      },
      Record::json_fields());
  return util::JsonValue(std::move(object));
}

}  // namespace

util::JsonValue CallRecord::to_value() const { return flat_record_value(*this); }

util::JsonValue CloseFacts::to_value() const { return flat_record_value(*this); }

}  // namespace kestrane::exchange

#pragma once

// Test-only: records of the program's own as JsonValue documents, in the object form
// or the array form, so fixtures can be written canonically or edited as values.

#include <cstdlib>
#include <string>
#include <tuple>

#include "util/canonical_json.h"
#include "util/json_parse.h"
#include "util/json_record.h"
#include "util/json_value.h"

namespace kestrane::test_support {

template <util::HasJsonKind T>
util::JsonValue json_value_of(const T& value) {
  auto parsed = util::parse_json_text(util::serialize_record_bytes(value), util::RepeatedKeys::refuse);
  if (!parsed) std::abort();  // the writer's own output always reads back
  return std::move(*parsed);
}

// The fields in declaration order as one array; nested records keep the object form.
template <util::JsonRecord T>
util::JsonValue json_array_of(const T& record) {
  util::JsonArray elements;
  std::apply([&](const auto&... field) { (elements.push_back(json_value_of(record.*field.member)), ...); },
             T::json_fields());
  return util::JsonValue(std::move(elements));
}

// Canonical text of a value that lies in the canonical domain; a fixture outside it is a bug.
inline std::string canonical_text(const util::JsonValue& value) {
  const auto bytes = util::serialize_canonical_json(value);
  if (!bytes) std::abort();
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace kestrane::test_support

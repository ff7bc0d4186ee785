/*
 * Declares sample types for the JSON record framework: a three-value enum with its names, a call
 * record, a record with one field of each kind, and a generic envelope template. Each type lists
 * its fields through json_fields as a tuple of key and member pointer, and compares with defaulted
 * equality, so a serialize-then-parse round trip can be checked with ==. SampleRecord nests
 * SampleCall as a plain value, as an optional and as vector elements, so nested records are
 * covered at every wrapping.
 */
#pragma once

// Record types of the tests' own, covering every field kind of the record
// framework; shared by the unit tests and the strict-record fuzz target.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/bytes.h"
#include "util/json_record.h"
#include "util/json_value.h"

namespace kestrane::test_support {

enum class SampleAction { open, exchange, close };

// The names are listed in the same order as the enumerators.
constexpr std::array<std::string_view, 3> json_enum_names(SampleAction) { return {"open", "exchange", "close"}; }

struct SampleCall {
  std::string call;
  std::int64_t returned = 0;
  std::optional<std::int32_t> error;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("call", &SampleCall::call), util::json_field("returned", &SampleCall::returned),
                      util::json_field("error", &SampleCall::error)};
  }
  // Defaulted equality compares all three members, so a call whose error differs only between
  // absent and present is unequal.
  friend bool operator==(const SampleCall&, const SampleCall&) = default;
};
// Declares SampleCall to the record framework; its definition is emitted in sample_records.cpp.
KESTRANE_JSON_RECORD(SampleCall);

// One field of every kind, in an order that is not the keys' byte order.
struct SampleRecord {
  std::string text;
  std::uint16_t port = 0;
  std::uint32_t length = 0;
  std::uint64_t sequence = 0;
  std::int32_t small = 0;
  std::int64_t big = 0;
  bool flag = false;
  std::optional<std::string> note;
  std::optional<std::uint16_t> maybe_port;
  std::optional<std::uint32_t> maybe_length;
  std::optional<std::uint64_t> maybe_count;
  // Raw bytes, for the byte-string field kind.
  util::Bytes frame;
  SampleAction action = SampleAction::open;
  std::optional<SampleAction> maybe_action;
  std::vector<SampleCall> calls;
  SampleCall last;
  std::optional<SampleCall> maybe_call;
  // A free-form JSON value, for the untyped field kind.
  util::JsonValue extra;

  static constexpr auto json_fields() {
    using R = SampleRecord;
    return std::tuple{util::json_field("text", &R::text),
                      util::json_field("port", &R::port),
                      util::json_field("length", &R::length),
                      util::json_field("sequence", &R::sequence),
                      util::json_field("small", &R::small),
                      util::json_field("big", &R::big),
                      util::json_field("flag", &R::flag),
                      util::json_field("note", &R::note),
                      util::json_field("maybe_port", &R::maybe_port),
                      util::json_field("maybe_length", &R::maybe_length),
                      util::json_field("maybe_count", &R::maybe_count),
                      util::json_field("frame", &R::frame),
                      util::json_field("action", &R::action),
                      util::json_field("maybe_action", &R::maybe_action),
                      util::json_field("calls", &R::calls),
                      util::json_field("last", &R::last),
                      util::json_field("maybe_call", &R::maybe_call),
                      util::json_field("extra", &R::extra)};
  }
  friend bool operator==(const SampleRecord&, const SampleRecord&) = default;
};
// Declared like SampleCall, with its definition in sample_records.cpp.
KESTRANE_JSON_RECORD(SampleRecord);

// A generic carrier of a nested record, as a log entry carries its record.
template <typename Inner>
struct SampleEnvelope {
  std::string schema;
  std::uint64_t sequence = 0;
  // With Inner = SampleRecord the envelope carries a record that itself carries SampleCall values,
  // three levels deep.
  Inner record;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("schema", &SampleEnvelope::schema),
                      util::json_field("sequence", &SampleEnvelope::sequence),
                      util::json_field("record", &SampleEnvelope::record)};
  }
  friend bool operator==(const SampleEnvelope&, const SampleEnvelope&) = default;
};

}  // namespace kestrane::test_support

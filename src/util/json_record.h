#pragma once

// Records of the program's own, declared once as an ordered list of fields:
//
//   struct Endpoint {
//     std::string ipv4;
//     std::uint16_t port = 0;
//     static constexpr auto json_fields() {
//       return std::tuple{util::json_field("ipv4", &Endpoint::ipv4), util::json_field("port", &Endpoint::port)};
//     }
//     friend bool operator==(const Endpoint&, const Endpoint&) = default;
//   };
//   KESTRANE_JSON_RECORD(Endpoint);             // beside it, in its header
//
//   KESTRANE_JSON_RECORD_DEFINITION(Endpoint);  // in exactly one .cpp
//
// The declaration order is the order of the written keys and of the array form.
// Each field's kind is the JsonKind of its member's type (json_kind.h).
//
// A record declared with KESTRANE_JSON_RECORD is read and written through two
// ordinary functions defined once, so the templates below are instantiated for
// it in that one .cpp, however many files read or write it. A record that is
// itself a template (a log's envelope of any record type) cannot be declared
// so; it is instantiated where it is used.
//
// Reading (from_json_value, from_json_bytes) accepts an object with exactly the
// declared keys in any order (a key of an optional field may be left out), or
// an array with exactly one element per field in declaration order; it refuses
// unknown, repeated and missing keys and values of the wrong kind, at any depth.
// Writing gives the compact record form: `{`, every field in declaration order
// (absent optional values as null), `}`, no whitespace.
//
// Strict reading (parse_strict_record) takes only that compact form, read
// straight into the record as it goes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "util/bytes.h"
#include "util/json_kind.h"
#include "util/json_parse.h"
#include "util/json_value.h"
#include "util/json_writer.h"
#include "util/strict_json_reader.h"

namespace kestrane::util {

template <typename Record, typename Member>
struct JsonField {
  std::string_view name;
  Member Record::*member;
};

template <typename Record, typename Member>
constexpr JsonField<Record, Member> json_field(std::string_view name, Member Record::*member) {
  return {name, member};
}

template <typename T>
concept JsonRecord = requires {
  T::json_fields();
};

// A record whose reader and writer are declared beside it (KESTRANE_JSON_RECORD);
// they are found by argument-dependent lookup in the record's namespace.
template <typename T>
concept DeclaredJsonRecord = JsonRecord<T> &&
    requires(const JsonValue& value, StrictJsonReader& in, JsonWriter& out, const T& record) {
  { read_json_record(value, std::type_identity<T>{}) } -> std::same_as<std::optional<T>>;
  { read_strict_json_record(in, std::type_identity<T>{}) } -> std::same_as<std::optional<T>>;
  write_json_record(out, record);
};

namespace record_detail {

// Keys the writer writes unescaped, so the strict reader matches them as they stand.
template <typename Fields>
constexpr bool names_are_plain(const Fields& fields) {
  return std::apply(
      [](const auto&... field) {
        const std::array<std::string_view, sizeof...(field)> names{field.name...};
        for (const std::string_view name : names) {
          for (const char c : name) {
            if (!is_plain_json_string_byte(static_cast<std::uint8_t>(c))) return false;
          }
        }
        return true;
      },
      fields);
}

template <typename Fields>
constexpr bool names_are_unique(const Fields& fields) {
  return std::apply(
      [](const auto&... field) {
        const std::array<std::string_view, sizeof...(field)> names{field.name...};
        for (std::size_t i = 0; i < sizeof...(field); ++i) {
          for (std::size_t j = i + 1; j < sizeof...(field); ++j) {
            if (names[i] == names[j]) return false;
          }
        }
        return true;
      },
      fields);
}

template <typename Record, typename Member>
bool read_field(const JsonValue& value, const JsonField<Record, Member>& field, Record& record) {
  auto read = JsonKind<Member>::read(value);
  if (!read) return false;
  record.*field.member = std::move(*read);
  return true;
}

// One field of the object form; counts the keys it used.
template <typename Record, typename Member>
bool read_member(const JsonObject& object, const JsonField<Record, Member>& field, Record& record,
                 std::size_t& keys_used) {
  const JsonValue* value = object.find(field.name);
  if (value == nullptr) {
    if constexpr (JsonMayBeAbsent<Member>) {
      record.*field.member = JsonKind<Member>::absent();
      return true;
    } else {
      return false;
    }
  }
  ++keys_used;
  return read_field(*value, field, record);
}

template <typename Record, typename Member>
bool read_strict_member(StrictJsonReader& in, const JsonField<Record, Member>& field, Record& record, bool first) {
  if (!in.member(field.name, first)) return false;
  auto read = read_strict_json<Member>(in);
  if (!read) return false;
  record.*field.member = std::move(*read);
  return true;
}

}  // namespace record_detail

template <typename T>
void write_json_field(JsonWriter& out, JsonObjectState& state, std::string_view key, const T& value) {
  write_json_key(out, state, key);
  JsonKind<T>::write(out, value);
}

// The record's members into an object that the caller opened and closes, for
// writers that put members of their own around them (a tag, for instance).
template <JsonRecord T>
void write_json_fields(JsonWriter& out, JsonObjectState& state, const T& record) {
  std::apply([&](const auto&... field) { (write_json_field(out, state, field.name, record.*field.member), ...); },
             T::json_fields());
}

namespace record_detail {

// The indices of the fields in ascending byte order of their names.
template <typename Fields>
constexpr auto key_order(const Fields& fields) {
  return std::apply(
      [](const auto&... field) {
        const std::array<std::string_view, sizeof...(field)> names{field.name...};
        std::array<std::size_t, sizeof...(field)> order{};
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&names](std::size_t a, std::size_t b) { return names[a] < names[b]; });
        return order;
      },
      fields);
}

}  // namespace record_detail

// The record as an object whose members stand in the byte order of their keys,
// as a JsonValue object of the same members is written, whatever the order
// the record declares them in.
template <JsonRecord T>
void write_json_record_in_key_order(JsonWriter& out, const T& record) {
  static constexpr auto kFields = T::json_fields();
  static constexpr auto kOrder = record_detail::key_order(kFields);
  out.raw("{");
  JsonObjectState state;
  [&]<std::size_t... I>(std::index_sequence<I...> /*members*/) {
    (write_json_field(out, state, std::get<kOrder[I]>(kFields).name, record.*std::get<kOrder[I]>(kFields).member), ...);
  }
  (std::make_index_sequence<kOrder.size()>());
  out.raw("}");
}

// The reading and writing of a record from its field list: what a declared
// record's two functions are defined with, and what an undeclared one uses.
template <JsonRecord T>
struct RecordFields {
  static constexpr auto kFields = T::json_fields();
  static constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(kFields)>;
  static_assert(record_detail::names_are_unique(kFields), "a record declares a key twice");
  static_assert(record_detail::names_are_plain(kFields), "a record declares a key that needs escaping");

  static std::optional<T> read(const JsonValue& value) {
    if (const auto* object = value.as_object()) return read_object(*object);
    if (const auto* elements = value.as_array()) return read_array(*elements, std::make_index_sequence<kFieldCount>());
    return std::nullopt;
  }

  static std::optional<T> read_strict(StrictJsonReader& in) {
    T record{};
    if (!in.open('{') || !read_strict_fields(in, record, true) || !in.close('}')) return std::nullopt;
    return record;
  }

  // The members in declaration order, inside an object the caller opened
  // and closes; `first` when no member of its own stands before them.
  static bool read_strict_fields(StrictJsonReader& in, T& record, bool first) {
    return std::apply(
        [&](const auto&... field) {
          return (record_detail::read_strict_member(in, field, record, std::exchange(first, false)) && ...);
        },
        kFields);
  }

  static void write(JsonWriter& out, const T& record) {
    out.raw("{");
    JsonObjectState state;
    write_json_fields(out, state, record);
    out.raw("}");
  }

 private:
  static std::optional<T> read_object(const JsonObject& object) {
    T record{};
    std::size_t keys_used = 0;
    const bool all_read = std::apply(
        [&](const auto&... field) { return (record_detail::read_member(object, field, record, keys_used) && ...); },
        kFields);
    // Keys are unique and every field matched its own, so a key left over is unknown.
    if (!all_read || keys_used != object.size()) return std::nullopt;
    return record;
  }

  template <std::size_t... I>
  static std::optional<T> read_array(const JsonArray& elements, std::index_sequence<I...> /*fields*/) {
    if (elements.size() != kFieldCount) return std::nullopt;
    T record{};
    if (!(record_detail::read_field(elements[I], std::get<I>(kFields), record) && ...)) return std::nullopt;
    return record;
  }
};

template <JsonRecord T>
struct JsonKind<T> {
  static std::optional<T> read(const JsonValue& value) {
    if constexpr (DeclaredJsonRecord<T>) {
      return read_json_record(value, std::type_identity<T>{});
    } else {
      return RecordFields<T>::read(value);
    }
  }

  static std::optional<T> read_strict(StrictJsonReader& in) {
    if constexpr (DeclaredJsonRecord<T>) {
      return read_strict_json_record(in, std::type_identity<T>{});
    } else {
      return RecordFields<T>::read_strict(in);
    }
  }

  static void write(JsonWriter& out, const T& record) {
    if constexpr (DeclaredJsonRecord<T>) {
      write_json_record(out, record);
    } else {
      RecordFields<T>::write(out, record);
    }
  }
};

// The lenient typed read of a value that was parsed already (a canonical document, say).
template <HasJsonKind T>
std::optional<T> from_json_value(const JsonValue& value) {
  return JsonKind<T>::read(value);
}

// The lenient typed read of a JSON text: whitespace around tokens is allowed and
// a repeated key is refused; nothing but whitespace may follow the value.
template <HasJsonKind T>
std::optional<T> from_json_bytes(ByteView bytes) {
  const auto value = parse_json_text(bytes, RepeatedKeys::refuse);
  if (!value) return std::nullopt;
  return JsonKind<T>::read(*value);
}

// The compact record form of a value.
template <HasJsonKind T>
Bytes serialize_record_bytes(const T& value) {
  JsonWriter out;
  JsonKind<T>::write(out, value);
  return take_infallible_output(out);
}

// Whether `bytes` are exactly the compact record form of `value`.
template <HasJsonKind T>
bool is_compact_form(const T& value, ByteView bytes) {
  const Bytes written = serialize_record_bytes(value);
  return std::equal(written.begin(), written.end(), bytes.begin(), bytes.end());
}

// The strict typed record form: exactly the bytes that writing the record
// read gives, read in one pass with no JSON tree (but for JsonValue fields).
// It takes what the lenient read takes when the bytes are also what writing
// its record gives, and nothing else.
template <HasJsonKind T>
std::optional<T> parse_strict_record(ByteView bytes) {
  StrictJsonReader in(bytes);
  auto value = JsonKind<T>::read_strict(in);
  if (!value || !in.at_end()) return std::nullopt;
  return value;
}

}  // namespace kestrane::util

// Declares the reader and writer of the record T, in T's namespace.
#define KESTRANE_JSON_RECORD(T)                                                                                 \
  std::optional<T> read_json_record(const ::kestrane::util::JsonValue& value, std::type_identity<T> kind);      \
  std::optional<T> read_strict_json_record(::kestrane::util::StrictJsonReader& in, std::type_identity<T> kind); \
  void write_json_record(::kestrane::util::JsonWriter& out, const T& record)

// Defines them, in T's namespace, in the one .cpp that instantiates the record.
#define KESTRANE_JSON_RECORD_DEFINITION(T)                                                                  \
  std::optional<T> read_json_record(const ::kestrane::util::JsonValue& value, std::type_identity<T>) {      \
    return ::kestrane::util::RecordFields<T>::read(value);                                                  \
  }                                                                                                         \
  std::optional<T> read_strict_json_record(::kestrane::util::StrictJsonReader& in, std::type_identity<T>) { \
    return ::kestrane::util::RecordFields<T>::read_strict(in);                                              \
  }                                                                                                         \
  void write_json_record(::kestrane::util::JsonWriter& out, const T& record) {                              \
    ::kestrane::util::RecordFields<T>::write(out, record);                                                  \
  }

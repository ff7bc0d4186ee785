#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json_value.h"
#include "util/json_writer.h"
#include "util/strict_json_reader.h"

namespace kestrane::util {

// How values of one C++ type are read from a JsonValue and written in compact
// form. Every specialisation provides
//   static std::optional<T> read(const JsonValue& value);   // none refuses
//   static void write(JsonWriter& out, const T& value);
// and the kinds of the record framework also
//   static std::optional<T> read_strict(StrictJsonReader& in);
// which takes exactly the bytes write gives for a value read takes, reading
// that value, and refuses all others (read_strict_json below).
// and a kind whose key may be left out of an object provides
//   static T absent();
// A record field takes the kind of its member's type, so a new field kind is a
// new specialisation of JsonKind for the type that holds it; optional values and
// lists of the new type then work without more code.
template <typename T>
struct JsonKind;

// A kind for T exists (checked through its reader).
template <typename T>
concept HasJsonKind = requires(const JsonValue& value) {
  { JsonKind<T>::read(value) } -> std::same_as<std::optional<T>>;
};

// The strict read of a value of kind T: the kind's own, or else the value read
// by the JSON reader, read as T, and held to what writing it gives.
template <HasJsonKind T>
std::optional<T> read_strict_json(StrictJsonReader& in) {
  if constexpr (requires { JsonKind<T>::read_strict(in); }) {
    return JsonKind<T>::read_strict(in);
  } else {
    const auto tree = in.tree_value();
    if (!tree) return std::nullopt;
    auto value = JsonKind<T>::read(tree->value);
    if (!value) return std::nullopt;
    JsonWriter out;
    JsonKind<T>::write(out, *value);
    if (!out.ok() || !std::equal(out.bytes().begin(), out.bytes().end(), tree->bytes.begin(), tree->bytes.end())) {
      return std::nullopt;
    }
    return value;
  }
}

// A kind for T lets its key be left out of an object.
template <typename T>
concept JsonMayBeAbsent = requires {
  { JsonKind<T>::absent() } -> std::same_as<T>;
};

// Unsigned integer of its width: decimal digits, no sign.
template <NonBoolUnsigned T>
struct JsonKind<T> {
  static std::optional<T> read(const JsonValue& value) { return narrowed(value.as_u64()); }
  static std::optional<T> read_strict(StrictJsonReader& in) { return narrowed(in.unsigned_integer()); }
  static void write(JsonWriter& out, T value) { out.unsigned_integer(value); }

 private:
  static std::optional<T> narrowed(std::optional<std::uint64_t> number) {
    if (!number || *number > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(*number);
  }
};

// Signed integer of its width: decimal digits, a minus for a negative value.
template <std::signed_integral T>
struct JsonKind<T> {
  static std::optional<T> read(const JsonValue& value) { return narrowed(value.as_i64()); }
  static std::optional<T> read_strict(StrictJsonReader& in) { return narrowed(in.signed_integer()); }
  static void write(JsonWriter& out, T value) { out.signed_integer(value); }

 private:
  static std::optional<T> narrowed(std::optional<std::int64_t> number) {
    if (!number || *number < std::numeric_limits<T>::min() || *number > std::numeric_limits<T>::max()) {
      return std::nullopt;
    }
    return static_cast<T>(*number);
  }
};

template <>
struct JsonKind<bool> {
  static std::optional<bool> read(const JsonValue& value) { return value.as_bool(); }
  static std::optional<bool> read_strict(StrictJsonReader& in) { return in.boolean(); }
  static void write(JsonWriter& out, bool value) { out.boolean(value); }
};

template <>
struct JsonKind<std::string> {
  static std::optional<std::string> read(const JsonValue& value) {
    const auto* text = value.as_string();
    if (text == nullptr) return std::nullopt;
    return *text;
  }
  static std::optional<std::string> read_strict(StrictJsonReader& in) { return in.string(); }
  static void write(JsonWriter& out, const std::string& value) { out.string(value); }
};

// Any JSON value, null included; the key itself is still required.
template <>
struct JsonKind<JsonValue> {
  static std::optional<JsonValue> read(const JsonValue& value) { return value; }
  static void write(JsonWriter& out, const JsonValue& value) { write_json_value(out, value); }
};

// Null or the value; a left-out key reads as none. Written as null, never omitted.
template <HasJsonKind T>
struct JsonKind<std::optional<T>> {
  static std::optional<std::optional<T>> read(const JsonValue& value) {
    if (value.is_null()) return std::optional<T>();
    auto inner = JsonKind<T>::read(value);
    if (!inner) return std::nullopt;
    return std::optional<T>(std::move(*inner));
  }
  static std::optional<std::optional<T>> read_strict(StrictJsonReader& in) {
    if (in.literal("null")) return std::optional<T>();
    auto inner = read_strict_json<T>(in);
    if (!inner) return std::nullopt;
    return std::optional<T>(std::move(*inner));
  }
  static void write(JsonWriter& out, const std::optional<T>& value) {
    if (value) {
      JsonKind<T>::write(out, *value);
    } else {
      out.null();
    }
  }
  static std::optional<T> absent() { return std::nullopt; }
};

// An array of elements of one kind; a byte string (std::vector<std::uint8_t>)
// is therefore an array of decimal numbers 0 to 255.
template <HasJsonKind T>
struct JsonKind<std::vector<T>> {
  static std::optional<std::vector<T>> read(const JsonValue& value) {
    const auto* elements = value.as_array();
    if (elements == nullptr) return std::nullopt;
    std::vector<T> list;
    list.reserve(elements->size());
    for (const auto& element : *elements) {
      auto item = JsonKind<T>::read(element);
      if (!item) return std::nullopt;
      list.push_back(std::move(*item));
    }
    return list;
  }
  static std::optional<std::vector<T>> read_strict(StrictJsonReader& in) {
    if (!in.open('[')) return std::nullopt;
    std::vector<T> list;
    if (in.close(']')) return list;
    do {
      auto item = read_strict_json<T>(in);
      if (!item) return std::nullopt;
      list.push_back(std::move(*item));
    } while (in.literal(","));
    if (!in.close(']')) return std::nullopt;
    return list;
  }
  static void write(JsonWriter& out, const std::vector<T>& list) {
    out.raw("[");
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out.raw(",");
      JsonKind<T>::write(out, list[i]);
    }
    out.raw("]");
  }
};

// A unit enumeration: an enum E whose values are 0 to n-1, named by a
// constexpr function found beside E:
//   constexpr std::array<std::string_view, n> json_enum_names(E);
// Written as its name; read from "name" or from {"name":null}.
template <typename E>
concept JsonUnitEnum = std::is_enum_v<E> && requires(E e) {
  json_enum_names(e);
};

template <JsonUnitEnum E>
struct JsonKind<E> {
  static constexpr auto kNames = json_enum_names(E{});

  static std::optional<E> read(const JsonValue& value) {
    if (const auto* name = value.as_string()) return from_name(*name);
    const auto* object = value.as_object();
    if (object == nullptr || object->size() != 1 || !object->begin()->second.is_null()) return std::nullopt;
    return from_name(object->begin()->first);
  }
  static std::optional<E> read_strict(StrictJsonReader& in) {
    const auto name = in.string();
    if (!name) return std::nullopt;
    return from_name(*name);
  }
  static void write(JsonWriter& out, E value) {
    const auto index = static_cast<std::size_t>(value);
    if (index >= kNames.size()) std::abort();  // not a value of the enumeration
    out.string(kNames[index]);
  }

 private:
  static std::optional<E> from_name(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (kNames[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
  }
};

}  // namespace kestrane::util

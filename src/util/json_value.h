#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrane::util {

class JsonValue;

template <typename T>
concept NonBoolUnsigned = std::unsigned_integral<T> && !std::same_as<T, bool>;

using JsonArray = std::vector<JsonValue>;

// Repeated keys in a JSON text: a reader keeps the member read last, refuses
// the text, or keeps every member as written (for a check that must see each
// of them; lookups still give the member read last).
enum class RepeatedKeys { keep_last, refuse, keep_all };

// Object members, always in ascending byte order of the key, so every object
// prints its keys sorted however it was built. Keys are unique unless the
// object was read keeping every member; members of one key then stand together
// in the order they were read.
class JsonObject {
 public:
  using Member = std::pair<std::string, JsonValue>;

  JsonObject() = default;
  // Sorts the members; none when a key repeats and the policy refuses that.
  static std::optional<JsonObject> from_members(std::vector<Member> members, RepeatedKeys repeated);

  // The member of that key; of repeated ones, the one read last.
  const JsonValue* find(std::string_view key) const;
  // Replaces the member of that key, or inserts it in key order.
  void insert_or_assign(std::string_view key, JsonValue value);
  bool erase(std::string_view key);

  // Defined below JsonValue: members cannot be touched while it is incomplete.
  std::size_t size() const;
  bool empty() const;
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;

  friend bool operator==(const JsonObject& a, const JsonObject& b);

 private:
  std::vector<Member>::const_iterator lower_bound(std::string_view key) const;
  std::vector<Member>::const_iterator upper_bound(std::string_view key) const;

  std::vector<Member> members_;
};

// A parsed or built JSON value. Numbers keep their exact kind: non-negative
// integers up to 2^64-1, negative integers down to -2^63, and every other number
// (fractions, exponents, -0, integers beyond both ranges) as a 64-bit float.
// A non-negative integer is always held as unsigned, however it was built.
class JsonValue {
 public:
  enum class Kind { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  template <std::same_as<bool> B>
  JsonValue(B flag) : value_(flag) {}  // NOLINT(google-explicit-constructor)
  template <NonBoolUnsigned U>
  JsonValue(U number) : value_(static_cast<std::uint64_t>(number)) {}  // NOLINT(google-explicit-constructor)
  template <std::signed_integral S>
  JsonValue(S number) {  // NOLINT(google-explicit-constructor)
    if (number < 0) {
      value_ = static_cast<std::int64_t>(number);
    } else {
      value_ = static_cast<std::uint64_t>(number);
    }
  }
  JsonValue(double number) : value_(number) {}                     // NOLINT(google-explicit-constructor)
  JsonValue(std::string text) : value_(std::move(text)) {}         // NOLINT(google-explicit-constructor)
  JsonValue(std::string_view text) : value_(std::string(text)) {}  // NOLINT(google-explicit-constructor)
  JsonValue(const char* text) : value_(std::string(text)) {}       // NOLINT(google-explicit-constructor)
  JsonValue(JsonArray elements) : value_(std::move(elements)) {}   // NOLINT(google-explicit-constructor)
  JsonValue(JsonObject members) : value_(std::move(members)) {}    // NOLINT(google-explicit-constructor)

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool is_null() const { return kind() == Kind::null; }

  std::optional<bool> as_bool() const;
  // The number as an unsigned integer: only for the non-negative integer kind.
  std::optional<std::uint64_t> as_u64() const;
  // The number as a signed 64-bit integer: either integer kind, when it fits.
  std::optional<std::int64_t> as_i64() const;
  std::optional<double> as_double() const;  // the float kind only
  const std::string* as_string() const { return std::get_if<std::string>(&value_); }
  const JsonArray* as_array() const { return std::get_if<JsonArray>(&value_); }
  const JsonObject* as_object() const { return std::get_if<JsonObject>(&value_); }
  JsonObject* as_object() { return std::get_if<JsonObject>(&value_); }

  // The member of an object by key; none when this is not an object or lacks the key.
  const JsonValue* find(std::string_view key) const;

  friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.value_ == b.value_; }

 private:
  // Alternatives in the order of Kind.
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray, JsonObject> value_;
};

// Whether `value` is an object whose member `key` is a string equal to `expected`.
bool has_text_member(const JsonValue& value, std::string_view key, std::string_view expected);

inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline std::vector<JsonObject::Member>::const_iterator JsonObject::begin() const { return members_.begin(); }
inline std::vector<JsonObject::Member>::const_iterator JsonObject::end() const { return members_.end(); }

}  // namespace kestrane::util

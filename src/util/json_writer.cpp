/*
 * Writes compact JSON into a byte buffer that may never grow past a fixed limit. Each write goes
 * through raw_block, which refuses any text that would pass the limit and sets a failed flag that
 * stays set, so every later write is dropped as well and the caller checks ok() once at the end.
 * Strings are copied in unescaped runs found by string_run_length, and only the bytes that end a
 * run are escaped. write_json_value walks a JsonValue tree recursively, and take_infallible_output
 * aborts the process if the writer failed.
 */
#include "util/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/json_string_run.h"

namespace kestrane::util {
namespace {

std::string_view short_escape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return {};
  }
}

}  // namespace

JsonWriter::JsonWriter(std::size_t initial_capacity, std::size_t limit) : limit_(limit) {
  // The reservation is capped at the limit, since the buffer can never hold more than that.
  buffer_.reserve(initial_capacity < limit ? initial_capacity : limit);
}

void JsonWriter::raw_block(std::string_view text) {
  if (failed_) return;
  // The buffer never holds more than limit_, so this subtraction cannot wrap, whereas adding the
  // sizes could overflow.
  if (text.size() > limit_ - buffer_.size()) {
    failed_ = true;
    return;
  }
  // As bytes, so that the insert is one block copy rather than a loop of
  // conversions from char.
  const ByteView bytes = as_bytes(text);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  // Twenty characters hold the longest 64-bit value: 18446744073709551615 unsigned, and
  // -9223372036854775808 signed.
  std::array<char, 20> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  raw(std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())));
}

void JsonWriter::signed_integer(std::int64_t value) {
  std::array<char, 20> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  raw(std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())));
}

void JsonWriter::floating(double value) {
  // JSON has no infinity or NaN, so those values are written as null.
  if (!std::isfinite(value)) return null();
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  const std::string_view shortest(text.data(), static_cast<std::size_t>(result.ptr - text.data()));
  raw(shortest);
  // A float that prints like an integer keeps a fraction, so it reads back as a float.
  if (shortest.find_first_of(".e") == std::string_view::npos) raw(".0");
}

void JsonWriter::string(std::string_view text) {
  raw("\"");
  std::size_t at = 0;
  while (true) {
    // A run ends only at a control byte, the quote or the backslash, so bytes of 0x80 and above
    // are copied through unchanged.
    const std::size_t run = string_run_length(as_bytes(text.substr(at)), StringRunEnd::at_escape);
    raw(text.substr(at, run));
    at += run;
    if (at == text.size()) break;
    const char c = text[at++];
    if (const auto escape = short_escape(c); !escape.empty()) {
      raw(escape);
    } else {
      static constexpr char kDigits[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(c);
      const char unicode[] = {'\\', 'u', '0', '0', kDigits[byte >> 4], kDigits[byte & 0x0F]};
      raw(std::string_view(unicode, sizeof unicode));
    }
  }
  raw("\"");
}

void write_json_key(JsonWriter& out, JsonObjectState& state, std::string_view key) {
  // The comma goes before every key but the first; the shared state is what lets separate writers
  // add members to one object.
  if (state.member_written) out.raw(",");
  state.member_written = true;
  out.string(key);
  out.raw(":");
}

void write_json_value(JsonWriter& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      return out.null();
    case JsonValue::Kind::boolean:
      return out.boolean(*value.as_bool());
    case JsonValue::Kind::unsigned_integer:
      return out.unsigned_integer(*value.as_u64());
    case JsonValue::Kind::negative_integer:
      // The negative kind always holds a value within the signed range, so as_i64 always has a
      // value here.
      return out.signed_integer(*value.as_i64());
    case JsonValue::Kind::floating:
      return out.floating(*value.as_double());
    case JsonValue::Kind::string:
      return out.string(*value.as_string());
    case JsonValue::Kind::array: {
      out.raw("[");
      bool first = true;
      for (const auto& element : *value.as_array()) {
        if (!first) out.raw(",");
        first = false;
        write_json_value(out, element);
      }
      return out.raw("]");
    }
    case JsonValue::Kind::object: {
      out.raw("{");
      JsonObjectState state;
      // Members come out in ascending key order, because the object keeps them sorted.
      for (const auto& [key, member] : *value.as_object()) {
        write_json_key(out, state, key);
        write_json_value(out, member);
      }
      return out.raw("}");
    }
  }
}

Bytes serialize_json_value_bytes(const JsonValue& value) {
  JsonWriter out;
  write_json_value(out, value);
  return take_infallible_output(out);
}

Bytes take_infallible_output(JsonWriter& out) {
  // A failed writer means its output passed the limit; this path turns that into a process abort
  // instead of returning cut-off bytes.
  if (!out.ok()) {
    std::fputs("bounded typed serialization\n", stderr);
    std::abort();
  }
  return out.take();
}

}  // namespace kestrane::util

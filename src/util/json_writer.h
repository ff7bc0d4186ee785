#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "util/bytes.h"
#include "util/json_value.h"

namespace kestrane::util {

// Compact JSON output: no whitespace is ever written. The buffer grows as
// needed up to `limit` bytes; a write that would pass the limit appends nothing
// and fails the writer, and every later write is ignored, so a caller checks
// ok() once at the end and discards a failed output whole.
class JsonWriter {
 public:
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  explicit JsonWriter(std::size_t initial_capacity = 128, std::size_t limit = kNoLimit);

  bool ok() const { return !failed_; }
  const Bytes& bytes() const { return buffer_; }
  Bytes take() { return std::move(buffer_); }

  // Appends bytes that are already JSON (punctuation, literals). Most pieces
  // are punctuation and short numbers: those are appended here, in line, where
  // a call and a general insert would cost several times their bytes.
  void raw(std::string_view text) {
    if (text.size() > kShortPiece || failed_ || text.size() > limit_ - buffer_.size()) return raw_block(text);
    for (const char c : text) buffer_.push_back(static_cast<std::uint8_t>(c));
  }
  void null() { raw("null"); }
  void boolean(bool value) { raw(value ? "true" : "false"); }
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  // The shortest text that reads back as the same float; null when not finite.
  void floating(double value);
  // A JSON string: '"' and '\' escaped, bytes below 0x20 escaped (short forms for
  // \b \t \n \f \r, else \u00xx in lower case), every other byte written raw.
  // Text that is not UTF-8 is written as it is and no reader takes it back:
  // whoever must read back what it writes checks that it does.
  void string(std::string_view text);

 private:
  static constexpr std::size_t kShortPiece = 8;

  void raw_block(std::string_view text);

  Bytes buffer_;
  std::size_t limit_;
  bool failed_ = false;
};

// Whether a member has been written yet to the object being written.
struct JsonObjectState {
  bool member_written = false;
};

// Opens a member of an object: a comma unless it is the first, the key, a colon.
void write_json_key(JsonWriter& out, JsonObjectState& state, std::string_view key);

// A JsonValue in compact form, object members in ascending byte order of their
// keys, with no domain check: negative and fractional numbers are written as they are.
void write_json_value(JsonWriter& out, const JsonValue& value);

// The compact bytes of a JsonValue.
Bytes serialize_json_value_bytes(const JsonValue& value);

// Writing into memory cannot fail; should it ever, the process stops here.
Bytes take_infallible_output(JsonWriter& out);

}  // namespace kestrane::util

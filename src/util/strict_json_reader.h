#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/byte_cursor.h"
#include "util/bytes.h"
#include "util/json_parse.h"
#include "util/json_value.h"

namespace kestrane::util {

// Reads the compact record form exactly as the JSON writer makes it, and only
// that, straight into typed values: no whitespace, no escape the writer does
// not use, numbers without sign, fraction or leading zero (a minus only for a
// negative signed one), strings of valid UTF-8. Every read gives none at the
// first byte that differs from what the writer would have put there, so a
// text it takes whole is exactly the writing of what it read. Containers nest
// no deeper than the JSON reader allows.
class StrictJsonReader {
 public:
  explicit StrictJsonReader(ByteView bytes) : cursor_(bytes) {}

  bool at_end() const { return cursor_.at_end(); }

  // The structural reads are inline: a record's reading is mostly these, a
  // byte or a key at a time.
  // Exactly these bytes next; nothing is consumed when they are not.
  bool literal(std::string_view text) {
    const auto next = cursor_.peek_bytes(text.size());
    if (!next || !std::equal(next->begin(), next->end(), text.begin(), text.end())) return false;
    return cursor_.skip(text.size());
  }
  // '{' or '[' opening a container one level deeper.
  bool open(char bracket) {
    if (depth_ >= kMaxJsonNesting || !literal(std::string_view(&bracket, 1))) return false;
    ++depth_;
    return true;
  }
  // The matching '}' or ']'; nothing is consumed when it is not next.
  bool close(char bracket) {
    if (!literal(std::string_view(&bracket, 1))) return false;
    --depth_;
    return true;
  }
  // A member's start: a comma unless it is the object's first, then the key
  // (plain text the writer writes unescaped) and a colon.
  bool member(std::string_view key, bool first) {
    return (first || literal(",")) && literal("\"") && literal(key) && literal("\":");
  }

  std::optional<std::string> string();
  std::optional<std::uint64_t> unsigned_integer();
  std::optional<std::int64_t> signed_integer();
  std::optional<bool> boolean();
  // A value read by the JSON reader, and the bytes it stood in, for a kind
  // with no strict reader of its own to hold to its writing.
  struct TreeValue {
    JsonValue value;
    ByteView bytes;
  };
  std::optional<TreeValue> tree_value();

 private:
  bool escape(std::string& text);
  std::optional<std::uint64_t> digits();

  ByteCursor cursor_;
  std::size_t depth_ = 0;
};

}  // namespace kestrane::util

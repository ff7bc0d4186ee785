#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/json_kind.h"
#include "util/json_value.h"

namespace kestrane::profile {

// The ten frames the profile admits; a kind's index is its number wherever one
// is stored or compared, and its name is its text form.
enum class FrameKind : std::uint8_t {
  initial,
  cpu,
  read_X,
  read_Y,
  read_M,
  read_D,
  read_clock,
  write_bit_M,
  write_bit_Y,
  write_word_D,
};

inline constexpr std::size_t kFrameKindCount = 10;

// The longest request frame of any kind (the writes), and the longest
// successful response (the clock read).
inline constexpr std::size_t kMaxRequestFrameBytes = 87;
inline constexpr std::size_t kMaxResponseBytes = 131;

constexpr std::array<std::string_view, kFrameKindCount> json_enum_names(FrameKind /*kind*/) {
  return {"initial", "cpu",        "read_X",      "read_Y",      "read_M",
          "read_D",  "read_clock", "write_bit_M", "write_bit_Y", "write_word_D"};
}

constexpr std::string_view frame_kind_name(FrameKind kind) {
  return json_enum_names(kind)[static_cast<std::size_t>(kind)];
}

constexpr std::optional<FrameKind> frame_kind_from_index(std::uint64_t index) {
  if (index >= kFrameKindCount) return std::nullopt;
  return static_cast<FrameKind>(index);
}

// The kind as a JSON value, as an exchange receipt names it: null when there is none.
inline util::JsonValue frame_kind_name(std::optional<FrameKind> kind) {
  if (!kind) return util::JsonValue(nullptr);
  return util::JsonValue(frame_kind_name(*kind));
}

// A kind read from a record that was parsed whole before it is typed (a step
// request inside a journal event): besides the forms every record reader takes,
// the kind's index 0 to 9. Strict records write the name again, so the index
// form never survives a strict read.
inline std::optional<FrameKind> read_frame_kind_or_index(const util::JsonValue& value) {
  if (const auto index = value.as_u64()) return frame_kind_from_index(*index);
  return util::JsonKind<FrameKind>::read(value);
}

// The last three kinds write to the PLC; the other seven do not.
constexpr bool is_write_kind(FrameKind kind) { return kind >= FrameKind::write_bit_M; }

}  // namespace kestrane::profile

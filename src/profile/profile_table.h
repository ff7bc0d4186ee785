#pragma once

// The built-in frame profile: for each of the ten frame kinds the exact request
// bytes, the positions a request may change and their limits, and the shape of
// a successful response. Constant, compiled in, shared by reference.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "profile/frame_kind.h"
#include "util/bytes.h"

namespace kestrane::profile {

// The profile's device code, one byte.
enum class ProfileDevice : std::uint8_t { X = 0, Y = 1, M = 2, D = 3, clock = 4 };

// "X", "Y", "M", "D" or "clock".
std::string_view device_name(ProfileDevice device);

// A response of one fixed length that begins with `prefix`.
struct FixedResponse {
  std::size_t len = 0;
  util::ByteView prefix;
};

// A response with the 21-byte d7 01 head: `success_len_base` bytes, plus
// `per_word` for every whole `count_unit` points read when `count_unit` is not 0.
struct Envelope57Response {
  std::uint16_t count_unit = 0;
  std::size_t success_len_base = 0;
  std::size_t per_word = 0;
};

using ResponseRule = std::variant<FixedResponse, Envelope57Response>;

// The request equals the template in every byte.
struct ExactLiteral {};

// Only the sequence bytes vary; the read scope is the entry's own.
struct SequenceOnly {
  ProfileDevice device = ProfileDevice::X;
  std::uint16_t count = 0;
  std::uint32_t start = 0;
};

// The sequence bytes, a 4-byte start and a 2-byte count vary.
struct ReadRange {
  ProfileDevice device = ProfileDevice::M;
  std::uint32_t max_end_exclusive = 0;
  std::span<const std::uint32_t> starts;
  std::span<const std::uint16_t> counts;
};

// The sequence bytes, a 4-byte index and a 2-byte value vary; for a bit write
// also the 2-byte device selector.
struct SinglePointWrite {
  ProfileDevice device = ProfileDevice::M;
  bool bit_write = false;
  std::uint32_t max_index = 0;
};

using SelectorRule = std::variant<ExactLiteral, SequenceOnly, ReadRange, SinglePointWrite>;

// One kind's entry. Its name is the kind's name (frame_kind_name).
struct ProfileEntry {
  ResponseRule response;
  SelectorRule selector;
  // Equal to the name, except that both bit writes share "write_bit".
  std::string_view template_label;
  // The request with every variable byte at its template value.
  util::ByteView template_bytes;
  FrameKind kind = FrameKind::initial;
};

// Position i holds the entry of the kind with index i.
using ProfileTable = std::array<ProfileEntry, kFrameKindCount>;

const ProfileTable& profile_table();
const ProfileEntry& profile_entry(FrameKind kind);

// The sequence numbers that the frames after "cpu" carry, one more for each
// frame; they never wrap. "cpu" carries 0, "initial" none.
inline constexpr std::uint8_t kFirstSequence = 1;
inline constexpr std::uint8_t kLastSequence = 254;

// Frame positions of the fields a request may vary; multi-byte fields are little-endian.
namespace frame_offset {
inline constexpr std::size_t sequence = 2;
inline constexpr std::size_t reference = 47;
inline constexpr std::size_t read_start = 63;
inline constexpr std::size_t bit_selector = 69;
inline constexpr std::size_t read_count = 71;
inline constexpr std::size_t write_index = 71;
inline constexpr std::size_t write_value = 85;
}  // namespace frame_offset

// The head of a response, read before the rest: the whole 28-byte answer to
// "initial", or the 21-byte envelope head of every other answer, which begins
// d7 01, repeats the request's sequence number and holds the little-endian
// count of the bytes after the head.
namespace response_head {
inline constexpr std::size_t initial_length = 28;
inline constexpr std::size_t envelope_length = 21;
inline constexpr std::array<std::uint8_t, 2> envelope_marker = {0xd7, 0x01};
inline constexpr std::size_t sequence_offset = 2;
inline constexpr std::size_t count_offset = 19;
}  // namespace response_head

// One frame exchange makes at most this many send calls, and at most as many
// receive calls, whatever the peer does with its socket.
inline constexpr std::size_t kExchangeCallCap = 64;

// Whether the selector lets a request change the byte at `position`.
bool is_variable_position(const SelectorRule& selector, std::size_t position);

}  // namespace kestrane::profile

/*
 * Holds the built-in frame profile as one compile-time table and answers lookups on it. Every
 * request template is hex text decoded to bytes while compiling, so a malformed literal stops the
 * build. Each entry pairs a response rule, a selector rule, a label, its template bytes and its
 * kind. A static check keeps entry i at kind index i, so profile_entry can index the table
 * directly. is_variable_position maps a selector to the frame positions it lets vary, through the
 * field runs declared here over the frame_offset positions.
 */
#include "profile/profile_table.h"

#include <cstdlib>
#include <initializer_list>

namespace kestrane::profile {
namespace {

// Called only for a template text that is not lower-case hex of even length;
// being non-constexpr, it turns such a text into a compile error.
inline void template_text_must_be_lower_case_hex() {}

// Maps one lower-case hex digit to its value. An upper-case or any other character reaches the
// non-constexpr call, which a consteval function cannot evaluate, so compilation fails.
consteval std::uint8_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  template_text_must_be_lower_case_hex();
  return 0;
}

// The bytes of a hex literal, decoded while compiling.
template <std::size_t N>
consteval std::array<std::uint8_t, (N - 1) / 2> hex_bytes(const char (&text)[N]) {
  // N counts the terminating null, so the text has N - 1 characters and yields (N - 1) / 2 bytes:
  // an 8-character literal gives N = 9 and 4 bytes. An odd character count is a compile error.
  if ((N - 1) % 2 != 0) template_text_must_be_lower_case_hex();
  std::array<std::uint8_t, (N - 1) / 2> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Byte i is the digit at 2i shifted up four bits, or-ed with the digit at 2i + 1.
    bytes[i] = static_cast<std::uint8_t>(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
  }
  return bytes;
}

constexpr auto kInitial = hex_bytes("5a0000ff");
constexpr auto kCpu = hex_bytes(
    "57010000001111070000ffff030000fe03000020001c0a161400000000000000000000000000000000000000000121010000000001");
constexpr auto kReadX = hex_bytes(
    "57010100001111070000ffff030000fe03000034001c0a161400000000000000000000000000000000000000000410020000000000000000"
    "0000000000100000000000000000001000");
constexpr auto kReadY = hex_bytes(
    "57010100001111070000ffff030000fe03000034001c0a161400000000000000000000000000000000000000000410020000000000000000"
    "0000000000110000000000000000001000");
constexpr auto kReadM = hex_bytes(
    "57010100001111070000ffff030000fe03000034001c0a161400000000000000000000000000000000000000000410020000000000000000"
    "0000000000010000000000000000004000");
constexpr auto kReadD = hex_bytes(
    "57010100001111070000ffff030000fe03000034001c0a161400000000000000000000000000000000000000000410020000000000000000"
    "0000000000200000000000000000000300");
constexpr auto kReadClock =
    hex_bytes("57010100001111070000ffff030000fe0300001e001c0a16140000000000000000000000000000000000000000014002000000");
constexpr auto kWriteBit = hex_bytes(
    "57010100001111070000ffff030000fe03000042001c0a161400000000000000000000000000000000000000001411020000000000000000"
    "00000000000001000000010000010000000000000000000000000000000100");
constexpr auto kWriteWordD = hex_bytes(
    "57010100001111070000ffff030000fe03000042001c0a161400000000000000000000000000000000000000001411020000000000000000"
    "00000000000100000000010000200000000000000000000000000000000b00");

constexpr auto kInitialPrefix = hex_bytes("da0000ff");

// ReadRange keeps spans over these arrays, so they sit at namespace scope and live for the whole
// program, like the template arrays.
constexpr std::array<std::uint32_t, 4> kReadMStarts{0, 16, 32, 48};
constexpr std::array<std::uint16_t, 4> kReadMCounts{16, 32, 48, 64};
constexpr std::array<std::uint32_t, 3> kReadDStarts{0, 1, 2};
constexpr std::array<std::uint16_t, 3> kReadDCounts{1, 2, 3};

// The base comes first here, unlike the field order. envelope(53, 2, 16) for read_M means 53 bytes
// plus 2 for every whole 16 points, so a count of 32 expects 53 + 2 * 2 = 57. With count_unit 0
// the length is the base alone.
constexpr Envelope57Response envelope(std::size_t success_len_base, std::size_t per_word = 0,
                                      std::uint16_t count_unit = 0) {
  return Envelope57Response{count_unit, success_len_base, per_word};
}

// Both bit writes share the write_bit label and template and differ only in device and max_index
// (63 for M, 1 for Y). write_word_D has bit_write false, so its selector bytes stay fixed.
constexpr ProfileTable kTable{{
    {FixedResponse{28, kInitialPrefix}, ExactLiteral{}, "initial", kInitial, FrameKind::initial},
    {envelope(77), ExactLiteral{}, "cpu", kCpu, FrameKind::cpu},
    {envelope(55), SequenceOnly{ProfileDevice::X, 16, 0}, "read_X", kReadX, FrameKind::read_X},
    {envelope(55), SequenceOnly{ProfileDevice::Y, 16, 0}, "read_Y", kReadY, FrameKind::read_Y},
    {envelope(53, 2, 16), ReadRange{ProfileDevice::M, 64, kReadMStarts, kReadMCounts}, "read_M", kReadM,
     FrameKind::read_M},
    {envelope(53, 2, 1), ReadRange{ProfileDevice::D, 3, kReadDStarts, kReadDCounts}, "read_D", kReadD,
     FrameKind::read_D},
    {envelope(131), SequenceOnly{ProfileDevice::clock, 0, 0}, "read_clock", kReadClock, FrameKind::read_clock},
    {envelope(53), SinglePointWrite{ProfileDevice::M, true, 63}, "write_bit", kWriteBit, FrameKind::write_bit_M},
    {envelope(53), SinglePointWrite{ProfileDevice::Y, true, 1}, "write_bit", kWriteBit, FrameKind::write_bit_Y},
    {envelope(53), SinglePointWrite{ProfileDevice::D, false, 1}, "write_word_D", kWriteWordD, FrameKind::write_word_D},
}};

constexpr bool entries_are_in_kind_order() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].kind) != i) return false;
  }
  return true;
}
// profile_entry indexes by the kind's numeric value, so reordering entries without reordering
// FrameKind fails the build here.
static_assert(entries_are_in_kind_order(), "entry i must be that of the kind with index i");

// A run of `width` positions from `start`.
struct Field {
  std::size_t start;
  std::size_t width;
};

constexpr Field kSequence{frame_offset::sequence, 1};
constexpr Field kReference{frame_offset::reference, 2};
constexpr Field kReadStart{frame_offset::read_start, 4};
constexpr Field kReadCount{frame_offset::read_count, 2};
constexpr Field kBitSelector{frame_offset::bit_selector, 2};
constexpr Field kWriteIndex{frame_offset::write_index, 4};
constexpr Field kWriteValue{frame_offset::write_value, 2};

// Half-open test: kReadStart at 63 with width 4 covers 63 to 66, and 67 lies outside.
bool in_any(std::initializer_list<Field> fields, std::size_t position) {
  for (const Field& field : fields) {
    if (position >= field.start && position < field.start + field.width) return true;
  }
  return false;
}

struct VariablePositions {
  std::size_t position;

  bool operator()(const ExactLiteral&) const { return false; }
  bool operator()(const SequenceOnly&) const { return in_any({kSequence, kReference}, position); }
  bool operator()(const ReadRange&) const { return in_any({kSequence, kReference, kReadStart, kReadCount}, position); }
  // Only bit writes may change the selector; for a word write, positions 69 and 70 must match the
  // template.
  bool operator()(const SinglePointWrite& rule) const {
    if (rule.bit_write && in_any({kBitSelector}, position)) return true;
    return in_any({kSequence, kReference, kWriteIndex, kWriteValue}, position);
  }
};

}  // namespace

std::string_view device_name(ProfileDevice device) {
  switch (device) {
    case ProfileDevice::X:
      return "X";
    case ProfileDevice::Y:
      return "Y";
    case ProfileDevice::M:
      return "M";
    case ProfileDevice::D:
      return "D";
    case ProfileDevice::clock:
      return "clock";
  }
  // Reached only for a value outside the five enumerators, such as one cast from another byte.
  std::abort();  // not a device of the profile
}

const ProfileTable& profile_table() { return kTable; }

const ProfileEntry& profile_entry(FrameKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // A kind cast from an out-of-range number aborts instead of reading past the array.
  if (index >= kTable.size()) std::abort();  // not a kind of the profile
  return kTable[index];
}

bool is_variable_position(const SelectorRule& selector, std::size_t position) {
  return std::visit(VariablePositions{position}, selector);
}

}  // namespace kestrane::profile

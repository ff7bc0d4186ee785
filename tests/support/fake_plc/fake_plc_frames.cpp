/*
 * Plays the PLC side of the frame protocol by comparing whole frames against fixed hex templates.
 * Each template lists the byte fields a request may set, and every other byte must match exactly.
 * next_request_boundary finds where a request ends in the raw stream. parse_request then picks the
 * first template that matches, reads its fields and checks them against the memory sizes.
 * build_request runs the other way, filling a template from a FakeRequest. success_response sizes
 * a reply, echoes the request's head into it and puts the read data at its end, and apply_write
 * changes a FakePlcMemory in place.
 */
#include "support/fake_plc/fake_plc_frames.h"

#include <algorithm>
#include <vector>

#include "support/test_hex.h"
#include "util/byte_cursor.h"

namespace kestrane::test_support {
namespace {

// A framed message has a 21-byte head. Its bytes 19-20 are a little-endian count of the bytes
// after the head.
constexpr std::size_t kHeadLength = 21;
constexpr std::size_t kLengthOffset = 19;
constexpr std::size_t kInitialResponseLength = 28;

// A little-endian field that spans `width` bytes from `offset`. One Field can describe a request
// byte range or a response word.
struct Field {
  std::size_t offset;
  std::size_t width;
};

constexpr Field kSequence{2, 1};
// Bytes 47-48 hold the sequence plus one, so sequence 255 is written as 00 01.
constexpr Field kReference{47, 2};
constexpr Field kReadStart{63, 4};
constexpr Field kReadCount{71, 2};
// Bit writes to M and to Y share one template and differ only at this selector.
constexpr Field kBitSelector{69, 2};
constexpr Field kWriteIndex{71, 4};
constexpr Field kWriteValue{85, 2};

constexpr std::uint16_t kSelectsM = 0x0001;
constexpr std::uint16_t kSelectsY = 0x0011;

// A request template and the bytes a request may set in it. The two bit writes
// share one template, which write_bit_M stands for; the selector tells them apart.
struct Template {
  FakeFrameKind kind;
  std::string_view hex;
  std::vector<Field> variable;
};

// The table is built once, on first use. Between them the entries cover every kind, because
// write_bit_Y is looked up as write_bit_M.
const std::vector<Template>& templates() {
  // Split at byte 21, after the head, and at byte 49, after the sequence reference.
  static const std::vector<Template> table = {
      {FakeFrameKind::initial, "5a0000ff", {}},
      {FakeFrameKind::cpu,
       "57010000001111070000ffff030000fe0300002000"
       "1c0a1614000000000000000000000000000000000000000001210100"
       "00000001",
       {}},
      {FakeFrameKind::read_X,
       "57010100001111070000ffff030000fe0300003400"
       "1c0a1614000000000000000000000000000000000000000004100200"
       "000000000000000000000000100000000000000000001000",
       {kSequence, kReference}},
      {FakeFrameKind::read_Y,
       "57010100001111070000ffff030000fe0300003400"
       "1c0a1614000000000000000000000000000000000000000004100200"
       "000000000000000000000000110000000000000000001000",
       {kSequence, kReference}},
      {FakeFrameKind::read_M,
       "57010100001111070000ffff030000fe0300003400"
       "1c0a1614000000000000000000000000000000000000000004100200"
       "000000000000000000000000010000000000000000004000",
       {kSequence, kReference, kReadStart, kReadCount}},
      {FakeFrameKind::read_D,
       "57010100001111070000ffff030000fe0300003400"
       "1c0a1614000000000000000000000000000000000000000004100200"
       "000000000000000000000000200000000000000000000300",
       {kSequence, kReference, kReadStart, kReadCount}},
      {FakeFrameKind::read_clock,
       "57010100001111070000ffff030000fe0300001e00"
       "1c0a1614000000000000000000000000000000000000000001400200"
       "0000",
       {kSequence, kReference}},
      {FakeFrameKind::write_bit_M,
       "57010100001111070000ffff030000fe0300004200"
       "1c0a1614000000000000000000000000000000000000000014110200"
       "0000000000000000000000000001000000010000010000000000000000000000000000000100",
       {kSequence, kReference, kBitSelector, kWriteIndex, kWriteValue}},
      {FakeFrameKind::write_word_D,
       "57010100001111070000ffff030000fe0300004200"
       "1c0a1614000000000000000000000000000000000000000014110200"
       "0000000000000000000000000100000000010000200000000000000000000000000000000b00",
       {kSequence, kReference, kWriteIndex, kWriteValue}},
  };
  return table;
}

// Maps write_bit_Y to the shared bit-write template before the search. The result is dereferenced
// without a check, which relies on the table covering every kind.
const Template& template_of(FakeFrameKind kind) {
  const FakeFrameKind stored = kind == FakeFrameKind::write_bit_Y ? FakeFrameKind::write_bit_M : kind;
  const auto& table = templates();
  return *std::find_if(table.begin(), table.end(), [&](const Template& t) { return t.kind == stored; });
}

bool is_variable(const Template& t, std::size_t position) {
  return std::any_of(t.variable.begin(), t.variable.end(),
                     [&](const Field& f) { return position >= f.offset && position < f.offset + f.width; });
}

// The lengths must be equal, so a single extra or missing byte rejects the frame even if every
// other byte matches.
bool matches_outside_variable(const Template& t, util::ByteView frame) {
  const util::Bytes bytes = bytes_from_hex(t.hex);
  if (frame.size() != bytes.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!is_variable(t, i) && frame[i] != bytes[i]) return false;
  }
  return true;
}

// A little-endian field of a frame whose length was checked against its template.
std::uint32_t field_value(util::ByteView frame, Field field) {
  auto cursor = util::ByteCursor(frame).window(field.offset, field.width);
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < field.width; ++i) value |= static_cast<std::uint32_t>(*cursor->read_u8()) << (8 * i);
  return value;
}

// Keeps only the low `width` bytes of `value`.
void put_field(util::Bytes& frame, Field field, std::uint32_t value) {
  for (std::size_t i = 0; i < field.width; ++i) frame[field.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The request's fields from a frame that matched `t`; none for a bit write
// whose selector names neither device.
std::optional<FakeRequest> read_fields(const Template& t, util::ByteView frame) {
  FakeRequest request;
  request.kind = t.kind;
  if (t.kind != FakeFrameKind::initial) request.sequence = static_cast<std::uint8_t>(field_value(frame, kSequence));
  switch (t.kind) {
    case FakeFrameKind::read_X:
    case FakeFrameKind::read_Y:
      // X and Y reads always report the fixed point count and start 0, whatever the frame might
      // suggest.
      request.count = static_cast<std::uint16_t>(kFakePlcXyBits);
      break;
    case FakeFrameKind::read_M:
    case FakeFrameKind::read_D:
      request.start = field_value(frame, kReadStart);
      request.count = static_cast<std::uint16_t>(field_value(frame, kReadCount));
      break;
    case FakeFrameKind::write_bit_M: {
      const auto selector = field_value(frame, kBitSelector);
      if (selector != kSelectsM && selector != kSelectsY) return std::nullopt;
      request.kind = selector == kSelectsM ? FakeFrameKind::write_bit_M : FakeFrameKind::write_bit_Y;
      // Once the selector has picked M or Y, a bit write reads its index and value just as a word
      // write does.
      [[fallthrough]];
    }
    case FakeFrameKind::write_word_D:
      request.index = field_value(frame, kWriteIndex);
      request.value = static_cast<std::uint16_t>(field_value(frame, kWriteValue));
      break;
    default:
      break;
  }
  return request;
}

// The sum is taken in 64 bits so that a 32-bit start plus a 16-bit count cannot wrap. For example,
// start 48 with count 32 ends at 80. A bit write must also carry a value of 0 or 1.
bool within_memory(const FakeRequest& r) {
  const std::uint64_t read_end = std::uint64_t{r.start} + r.count;
  switch (r.kind) {
    case FakeFrameKind::read_M:
      return read_end <= kFakePlcMBits;
    case FakeFrameKind::read_D:
      return read_end <= kFakePlcDWords;
    case FakeFrameKind::write_bit_M:
      return r.index < kFakePlcMBits && r.value <= 1;
    case FakeFrameKind::write_bit_Y:
      return r.index < kFakePlcXyBits && r.value <= 1;
    case FakeFrameKind::write_word_D:
      return r.index < kFakePlcDWords;
    default:
      return true;
  }
}

// Sixteen bit points from `start`; points past the end of the device read 0.
std::uint16_t bit_word(std::uint64_t bits, std::uint32_t start) {
  return start < 64 ? static_cast<std::uint16_t>(bits >> start) : 0;
}

// An M read returns one word per 16 points, so a count of 32 gives 2 words. A D read returns one
// word per D word, X and Y return one word each, and every other kind returns none.
std::size_t read_word_count(const FakeRequest& r) {
  switch (r.kind) {
    case FakeFrameKind::read_X:
    case FakeFrameKind::read_Y:
      return 1;
    case FakeFrameKind::read_M:
      return r.count / 16u;
    case FakeFrameKind::read_D:
      return r.count;
    default:
      return 0;
  }
}

std::vector<std::uint16_t> read_words(const FakeRequest& r, const FakePlcMemory& memory) {
  std::vector<std::uint16_t> words;
  switch (r.kind) {
    case FakeFrameKind::read_X:
      words.push_back(memory.x);
      break;
    case FakeFrameKind::read_Y:
      words.push_back(memory.y);
      break;
    case FakeFrameKind::read_M:
      for (std::uint32_t w = 0; w < r.count / 16u; ++w) words.push_back(bit_word(memory.m, r.start + 16 * w));
      break;
    case FakeFrameKind::read_D:
      // at() checks the index, but within_memory has already kept a parsed read inside d.
      for (std::uint32_t w = 0; w < r.count; ++w) words.push_back(memory.d.at(r.start + w));
      break;
    default:
      break;
  }
  return words;
}

// `index` must be below 64 for the shift to be defined.
void set_bit(std::uint64_t& bits, std::uint32_t index, bool on) {
  const std::uint64_t mask = std::uint64_t{1} << index;
  bits = on ? (bits | mask) : (bits & ~mask);
}

}  // namespace

// Empty input, or a 57 frame before its count bytes have arrived, needs more. For the cpu frame
// the count is 0x0020 = 32, so it ends at 21 + 32 = 53 bytes. Only the first frame in the buffer
// is measured.
RequestBoundary next_request_boundary(util::ByteView received) {
  using State = RequestBoundary::State;
  util::ByteCursor cursor(received);
  const auto first = cursor.read_u8();
  if (!first) return {};
  std::size_t length = 0;
  if (*first == 0x5a) {
    length = 4;
  } else if (*first == 0x57) {
    const auto second = cursor.read_u8();
    if (!second) return {};
    if (*second != 0x01) return {State::not_a_frame, 0};
    auto count = util::ByteCursor(received).window(kLengthOffset, 2);
    if (!count) return {};
    length = kHeadLength + *count->read_u16_le();
  } else {
    return {State::not_a_frame, 0};
  }
  if (received.size() < length) return {};
  return {State::complete, length};
}

std::optional<FakeRequest> parse_request(util::ByteView frame) {
  // The first template that matches decides. If that frame then fails the field or memory checks,
  // it is rejected without trying any later template.
  for (const auto& t : templates()) {
    if (!matches_outside_variable(t, frame)) continue;
    auto request = read_fields(t, frame);
    if (!request || !within_memory(*request)) return std::nullopt;
    return request;
  }
  return std::nullopt;
}

// Fields are written only when the template declares them. This makes the sequence, start, count,
// index and value of initial and cpu requests have no effect, and the start and count of X and Y
// reads as well.
util::Bytes build_request(const FakeRequest& request) {
  const Template& t = template_of(request.kind);
  util::Bytes frame = bytes_from_hex(t.hex);
  const auto sets = [&](Field field) {
    return std::any_of(t.variable.begin(), t.variable.end(),
                       [&](const Field& f) { return f.offset == field.offset && f.width == field.width; });
  };
  if (sets(kSequence)) {
    put_field(frame, kSequence, request.sequence);
    put_field(frame, kReference, request.sequence + 1u);
  }
  if (sets(kReadStart)) {
    put_field(frame, kReadStart, request.start);
    put_field(frame, kReadCount, request.count);
  }
  if (sets(kBitSelector)) {
    put_field(frame, kBitSelector, request.kind == FakeFrameKind::write_bit_Y ? kSelectsY : kSelectsM);
  }
  if (sets(kWriteIndex)) {
    put_field(frame, kWriteIndex, request.index);
    put_field(frame, kWriteValue, request.value);
  }
  return frame;
}

// Writes fall into the default case with no data words, which gives the 53-byte head and zeros.
std::size_t success_response_length(const FakeRequest& request) {
  switch (request.kind) {
    case FakeFrameKind::initial:
      return kInitialResponseLength;
    case FakeFrameKind::cpu:
      return 77;
    case FakeFrameKind::read_clock:
      return 131;
    default:
      return 53 + 2 * read_word_count(request);
  }
}

// The frame must be at least 19 bytes long for the echo of bytes 2-18. For example, reading D1-D2
// gives 57 bytes, with the two words at bytes 53-56.
util::Bytes success_response(const FakeRequest& request, util::ByteView frame, const FakePlcMemory& memory) {
  util::Bytes response(success_response_length(request), 0);
  if (request.kind == FakeFrameKind::initial) {
    const util::Bytes prefix = bytes_from_hex("da0000ff");
    std::copy(prefix.begin(), prefix.end(), response.begin());
    return response;
  }
  response[0] = 0xd7;
  response[1] = 0x01;
  const util::ByteView echoed = frame.subspan(2, kLengthOffset - 2);
  std::copy(echoed.begin(), echoed.end(), response.begin() + 2);
  recount_response(response);
  const auto words = read_words(request, memory);
  std::size_t at = response.size() - 2 * words.size();
  for (const std::uint16_t word : words) {
    put_field(response, Field{at, 2}, word);
    at += 2;
  }
  return response;
}

// For example, a 79-byte response gets count 58.
void recount_response(util::Bytes& response) {
  put_field(response, Field{kLengthOffset, 2}, static_cast<std::uint32_t>(response.size() - kHeadLength));
}

// A Y bit is set in a 64-bit copy and narrowed back to 16 bits, which is why parsing keeps Y
// indexes within the X/Y size.
void apply_write(const FakeRequest& request, FakePlcMemory& memory) {
  switch (request.kind) {
    case FakeFrameKind::write_bit_M:
      set_bit(memory.m, request.index, request.value != 0);
      break;
    case FakeFrameKind::write_bit_Y: {
      std::uint64_t y = memory.y;
      set_bit(y, request.index, request.value != 0);
      memory.y = static_cast<std::uint16_t>(y);
      break;
    }
    case FakeFrameKind::write_word_D:
      memory.d.at(request.index) = request.value;
      break;
    default:
      break;
  }
}

}  // namespace kestrane::test_support

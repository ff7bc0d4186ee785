#include "util/json_string_run.h"

#include <cstdint>
#include <cstring>

namespace kestrane::util {
namespace {

constexpr std::uint64_t kEachByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Not zero when a byte of the word is below `bound` (at most 0x80).
constexpr std::uint64_t bytes_below(std::uint64_t word, std::uint64_t bound) {
  return (word - kEachByte * bound) & ~word & kHighBits;
}

// Not zero when a byte of the word is `byte`.
constexpr std::uint64_t bytes_equal(std::uint64_t word, std::uint8_t byte) {
  return bytes_below(word ^ (kEachByte * byte), 1);
}

// The tests are combined without branches: a run is nearly always long, and
// each branch would cost more than the test it skips.
constexpr bool word_ends_run(std::uint64_t word, StringRunEnd end) {
  std::uint64_t ends = bytes_below(word, 0x20) | bytes_equal(word, '"') | bytes_equal(word, '\\');
  if (end == StringRunEnd::at_escape_or_non_ascii) ends |= word & kHighBits;
  return ends != 0;
}

static_assert(!word_ends_run(0x2020202020202020, StringRunEnd::at_escape_or_non_ascii));
static_assert(!word_ends_run(0x7e7e7e7e7e7e7e7e, StringRunEnd::at_escape_or_non_ascii));
static_assert(!word_ends_run(0xffc3a9ff80808080, StringRunEnd::at_escape));
static_assert(word_ends_run(0x20202020201f2020, StringRunEnd::at_escape));
static_assert(word_ends_run(0x2020222020202020, StringRunEnd::at_escape));
static_assert(word_ends_run(0x5c20202020202020, StringRunEnd::at_escape));
static_assert(word_ends_run(0xff20202020202000, StringRunEnd::at_escape));
static_assert(word_ends_run(0x20202020202020c3, StringRunEnd::at_escape_or_non_ascii));

bool byte_ends_run(std::uint8_t byte, StringRunEnd end) {
  if (end == StringRunEnd::at_escape_or_non_ascii && byte >= 0x80) return true;
  return byte < 0x20 || byte == '"' || byte == '\\';
}

}  // namespace

std::size_t string_run_length(ByteView bytes, StringRunEnd end) {
  std::size_t length = 0;
  for (; bytes.size() - length >= sizeof(std::uint64_t); length += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.subspan(length, sizeof word).data(), sizeof word);
    if (word_ends_run(word, end)) break;
  }
  while (length < bytes.size() && !byte_ends_run(bytes[length], end)) ++length;
  return length;
}

}  // namespace kestrane::util

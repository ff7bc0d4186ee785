#include "util/json_string_run.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Sixteen bytes at a time where the processor compares that many at once: the
// long runs are the hex texts of receipts and steps, which every append writes
// once and reads back once.
std::size_t whole_blocks_in_run(ByteView bytes, StringRunEnd end) {
  constexpr std::size_t kBlock = sizeof(__m128i);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1f);
  std::size_t length = 0;
  for (; bytes.size() - length >= kBlock; length += kBlock) {
    __m128i block;
    std::memcpy(&block, bytes.subspan(length, kBlock).data(), kBlock);
    // Unsigned: a byte is at most 0x1f when raising it to 0x1f leaves 0x1f.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, last_control), last_control);
    const __m128i ends =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    int found = _mm_movemask_epi8(ends);
    if (end == StringRunEnd::at_escape_or_non_ascii) found |= _mm_movemask_epi8(block);
    if (found != 0) break;
  }
  return length;
}
#else
std::size_t whole_blocks_in_run(ByteView /*bytes*/, StringRunEnd /*end*/) { return 0; }
#endif

}  // namespace

std::size_t string_run_length(ByteView bytes, StringRunEnd end) {
  std::size_t length = whole_blocks_in_run(bytes, end);
  for (; bytes.size() - length >= sizeof(std::uint64_t); length += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.subspan(length, sizeof word).data(), sizeof word);
    if (word_ends_run(word, end)) break;
  }
  while (length < bytes.size() && !byte_ends_run(bytes[length], end)) ++length;
  return length;
}

}  // namespace kestrane::util

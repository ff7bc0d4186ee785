/*
 * Names, numbers and checks the segment directories under a segmented log's root. Segment names
 * are built and parsed as a fixed prefix plus eight zero-padded digits. count_segments lists the
 * root, passes over the lock and any staging folders, and demands segments 1 to n with no gap.
 * genesis_meta and next_segment_meta give each segment's meta in turn, and the two checks verify
 * the last segment's meta and its link to the one before it.
 */
#include "chained_log/segment_layout.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "chained_log/codes.h"
#include "chained_log/format.h"
#include "chained_log/platform_failure.h"
#include "chained_log/staging.h"
#include "platform/directory.h"
#include "util/text_forms.h"

namespace kestrane::chained_log {
namespace {

constexpr std::string_view kSegmentPrefix = "seg-";
constexpr std::size_t kSegmentDigits = 8;

std::optional<std::uint64_t> segment_number_of(std::string_view name) {
  // Only a name of exactly prefix plus eight characters gets as far as parse_decimal, which
  // decides whether those eight form a number.
  if (name.size() != kSegmentPrefix.size() + kSegmentDigits || !name.starts_with(kSegmentPrefix)) return std::nullopt;
  return util::parse_decimal(name.substr(kSegmentPrefix.size()), std::numeric_limits<std::uint64_t>::max());
}

// A segment built for a roll-over that never got its name.
bool is_segment_staging_name(std::string_view name) {
  // The first twelve characters must form a segment name and the rest a staging suffix; the strict
  // size test keeps a bare segment name out.
  const std::size_t segment_name_size = kSegmentPrefix.size() + kSegmentDigits;
  return name.size() > segment_name_size && segment_number_of(name.substr(0, segment_name_size)) &&
         is_staging_suffix(name.substr(segment_name_size));
}

}  // namespace

std::string segment_directory_name(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  // The min keeps the subtraction from wrapping for numbers of more than eight digits, which get
  // no padding; 7 gives one digit, seven zeros, "seg-00000007".
  const std::size_t padding = kSegmentDigits - std::min(kSegmentDigits, digits.size());
  return std::string(kSegmentPrefix) + std::string(padding, '0') + digits;
}

SegmentMeta genesis_meta() { return SegmentMeta{1, kGenesisDigest, 0, 0}; }

std::optional<SegmentMeta> next_segment_meta(const SegmentMeta& full, std::string_view head, std::uint64_t count) {
  if (full.segment >= kMaxSegmentNumber) return std::nullopt;
  // Written as a subtraction, so the overflow test cannot itself wrap.
  if (full.records_before > std::numeric_limits<std::uint64_t>::max() - count) return std::nullopt;
  return SegmentMeta{full.segment + 1, std::string(head), count, full.records_before + count};
}

util::Result<std::uint64_t> count_segments(std::string_view root) {
  const auto names = platform::list_directory(root);
  if (!names) return recode(names.error(), codes::SEGMENTED_LOG_INVENTORY_FAILED);
  std::vector<std::uint64_t> numbers;
  for (const std::string& name : *names) {
    if (name == kLogLockName || is_segment_staging_name(name)) continue;
    // A name that is not valid Unicode is neither of the two and ends here too.
    const auto number = segment_number_of(name);
    if (!number) return codes::SEGMENTED_LOG_UNKNOWN_MEMBER;
    numbers.push_back(*number);
  }
  // After sorting, the i-th number must be i + 1: {1, 2, 4} fails at index 2, and a duplicate {1,
  // 1} fails at index 1.
  std::sort(numbers.begin(), numbers.end());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != i + 1) return codes::SEGMENTED_LOG_SEGMENT_GAP_OR_MISSING;
  }
  // A root holding only the lock or staging folders has no segment 1 and is refused the same way.
  if (numbers.empty()) return codes::SEGMENTED_LOG_SEGMENT_GAP_OR_MISSING;
  return numbers.size();
}

util::Result<void> check_last_segment_meta(std::uint64_t n, const SegmentMeta& meta) {
  if (meta.segment != n) return codes::SEGMENT_META_MISMATCH;
  // A lone segment must equal the genesis meta in every field.
  if (n == 1 && !(meta == genesis_meta())) return codes::SEGMENT_GENESIS_MISMATCH;
  return {};
}

util::Result<void> check_segment_link(const SegmentMeta& previous, std::string_view previous_head,
                                      std::uint64_t previous_count, const SegmentMeta& current) {
  // records_before is compared by subtraction, so no sum can wrap round.
  const bool holds = previous.segment + 1 == current.segment && current.previous_segment_head == previous_head &&
                     current.previous_segment_count == previous_count && previous_count == kSegmentCapacity &&
                     current.records_before >= previous_count &&
                     current.records_before - previous_count == previous.records_before;
  // The previous segment must be exactly full; with previous records_before 0 and a full count,
  // the current records_before must equal that count.
  if (!holds) return codes::SEGMENT_LINK_MISMATCH;
  return {};
}

}  // namespace kestrane::chained_log

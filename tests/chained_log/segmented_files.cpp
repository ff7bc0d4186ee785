/*
 * Builds segmented logs on disk for the tests and reads them back. spell_out_segments chains metas
 * from genesis_meta through next_segment_meta, using each previous segment's head and count.
 * spelled_segment caches each segment's record files by count, segment number and first note, so
 * only the initialization file is rebuilt per call. write_segmented_log lays out the files under a
 * root with an empty lock file, and the other helpers read back metas, heads, records and sorted
 * directory listings for assertions.
 */
#include "segmented_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "platform/directory.h"
#include "util/hex.h"

namespace kestrane::chained_log::testing {
namespace {

// A distinct, well-formed log id for each segment.
std::string segment_log_id(std::uint64_t segment) {
  const std::string digits = std::to_string(segment);
  // The segment number's digits replace the tail of kLogId, keeping its length; segment 12
  // replaces the last two characters with 12.
  return kLogId.substr(0, kLogId.size() - digits.size()) + digits;
}

// Strips 4 leading and 32 trailing bytes of a frame, leaving the record JSON whose digest head_of
// uses.
util::ByteView payload_of(const util::Bytes& frame) { return util::ByteView(frame).subspan(4, frame.size() - 36); }

// Spelling out a full segment costs thousands of digests, and its record files
// do not depend on its meta: each is spelled out once.
LogFiles spelled_segment(std::size_t count, std::uint64_t segment, std::uint64_t first_note, const SegmentMeta& meta) {
  static std::map<std::tuple<std::size_t, std::uint64_t, std::uint64_t>, LogFiles> spelled;
  // The cache key leaves out the meta, so a cached entry may have been spelled with another meta;
  // the initialization is rebuilt below from the caller's meta.
  const auto [found, added] = spelled.try_emplace({count, segment, first_note});
  if (added) found->second = spell_out_log(count, {}, SegmentPlace{meta, segment_log_id(segment), first_note});
  // Returns a copy, so overwriting the initialization never changes the cached entry.
  LogFiles files = found->second;
  files.initialization =
      util::serialize_record_bytes(Initialization<SegmentMeta>{std::string(kSchema), segment_log_id(segment), meta});
  return files;
}

}  // namespace

std::vector<LogFiles> spell_out_segments(const std::vector<std::size_t>& counts, const MetaTweak& tweak) {
  std::vector<LogFiles> segments;
  SegmentMeta meta = genesis_meta();
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // Each later meta comes from the previous meta, the head of the segment just spelled, and that
    // segment's count; value() expects the segment numbers and counts not to run out.
    if (i > 0) meta = next_segment_meta(meta, head_of(segments.back()), counts[i - 1]).value();
    SegmentMeta written = meta;
    // The tweak changes only the meta written to disk; the untweaked meta still drives the chain
    // and the first note number.
    if (tweak) tweak(i + 1, written);
    segments.push_back(spelled_segment(counts[i], i + 1, meta.records_before + 1, written));
  }
  return segments;
}

void write_segmented_log(std::string_view root, const std::vector<LogFiles>& segments) {
  make_folder(root);
  make_file(util::join_path(root, kLogLockName), "");
  for (std::size_t i = 0; i < segments.size(); ++i) write_log_directory(segment_path(root, i + 1), segments[i]);
}

SegmentMeta meta_on_disk(std::string_view segment_dir) {
  const util::Bytes bytes = read_file(util::join_path(segment_dir, kInitializationName));
  return util::parse_strict_record<Initialization<SegmentMeta>>(bytes).value().meta;
}

std::string head_of(const LogFiles& segment) {
  const auto frames = frames_of(segment.events);
  // An empty segment's head is the genesis digest; otherwise it is the SHA-256 hex of the last
  // frame's payload.
  return frames.empty() ? kGenesisDigest : util::sha256_hex(payload_of(frames.back()));
}

std::vector<Note> notes(std::uint64_t first, std::uint64_t last) {
  std::vector<Note> result;
  for (std::uint64_t value = first; value <= last; ++value) result.push_back(note(value));
  return result;
}

std::vector<Note> records_held(const NoteSegments& log) {
  std::vector<Note> records;
  // The previous segment's records come first, then the current segment's, which matches append
  // order.
  if (log.previous()) records = log.previous()->records();
  records.insert(records.end(), log.current().records().begin(), log.current().records().end());
  return records;
}

std::vector<Note> records_in(std::string_view root) {
  const auto log = NoteSegments::open(root, kSchema, kLogLockTimeout);
  EXPECT_TRUE(log) << root << " " << log.error().code;
  // A failed open is recorded as a test failure and yields no records.
  return log ? records_held(*log) : std::vector<Note>{};
}

bool is_staging_name(std::string_view name, std::string_view root_name) {
  const std::string prefix = std::string(root_name) + ".staging-";
  // A staging name is the root name, then ".staging-", then a lowercase hex id.
  return name.starts_with(prefix) && util::is_lower_hex_id(name.substr(prefix.size()));
}

std::vector<std::string> members_of(std::string_view dir) {
  auto names = platform::list_directory(dir);
  EXPECT_TRUE(names) << dir;
  if (!names) return {};
  // Sorting keeps comparisons against fixed vectors independent of the platform's listing order.
  std::sort(names->begin(), names->end());
  return *names;
}

}  // namespace kestrane::chained_log::testing

// The explicit instantiation compiles every member of SegmentedLog for Note, including members the
// tests never call.
template class kestrane::chained_log::SegmentedLog<kestrane::chained_log::testing::Note>;

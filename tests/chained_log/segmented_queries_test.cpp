/*
 * Tests the queries over an open segmented log: log_head, last_record, for_each_held and
 * find_held. They look only at the two segments the log holds, previous then current. An empty
 * current segment defers to the previous one for the head and the last record.
 */
#include "chained_log/segmented_queries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "segmented_files.h"

namespace kestrane::chained_log::testing {
namespace {

// Writes the spelled-out segments and opens them. A failed open is reported before value() is
// taken.
NoteSegments opened(const std::string& root, const std::vector<std::size_t>& counts) {
  write_segmented_log(root, spell_out_segments(counts));
  auto log = NoteSegments::open(root, kSchema, kLogLockTimeout);
  EXPECT_TRUE(log) << log.error().code;
  return std::move(log).value();
}

// Collects notes in the order for_each_held visits them, which is oldest first.
std::vector<Note> visited(const NoteSegments& log) {
  std::vector<Note> seen;
  for_each_held(log, [&seen](const Note& record) { seen.push_back(record); });
  return seen;
}

TEST_F(LogTest, AFreshLogHasTheGenesisHeadAndNoLastRecord) {
  const auto log = NoteSegments::create(log_path("fresh"), kSchema, kLogLockTimeout);
  ASSERT_TRUE(log);
  // A fresh log has sequence 0, the genesis digest as its head, and no last record.
  EXPECT_EQ(log_head(*log), (LogHead{0, kGenesisDigest}));
  EXPECT_EQ(last_record(*log), nullptr);
  EXPECT_TRUE(visited(*log).empty());
}

TEST_F(LogTest, AnEmptyCurrentSegmentTakesHeadAndLastRecordFromTheSegmentBefore) {
  const auto segments = spell_out_segments({1000, 0});
  const NoteSegments log = opened(log_path("rolled"), {1000, 0});
  // The current segment is empty, so the head is note 1000's, taken from segment 1's last event
  // digest.
  EXPECT_EQ(log_head(log), (LogHead{1000, head_of(segments[0])}));
  ASSERT_NE(last_record(log), nullptr);
  EXPECT_EQ(*last_record(log), note(1000));

  NoteSegments appended = opened(log_path("one-more"), {1000, 1});
  EXPECT_EQ(log_head(appended), (LogHead{1001, head_of(spell_out_segments({1000, 1})[1])}));
  ASSERT_TRUE(appended.append(note(1002)));
  // After note 1002 the head is the current segment's own head.
  EXPECT_EQ(log_head(appended).seq, 1002u);
  EXPECT_EQ(log_head(appended).head, appended.current().head());
  EXPECT_EQ(*last_record(appended), note(1002));
}

TEST_F(LogTest, OnlyTheTwoSegmentsHeldAreVisitedAndSearchedOldestFirst) {
  const NoteSegments log = opened(log_path("three"), {1000, 1000, 500});
  // Segment 1 is not held, so the first even note found is 1002, and note 1000 is not found at
  // all.
  EXPECT_EQ(log_head(log).seq, 2500u);
  EXPECT_EQ(visited(log), notes(1001, 2500));
  const auto even = [](const Note& record) { return record.value % 2 == 0; };
  ASSERT_NE(find_held(log, even), nullptr);
  EXPECT_EQ(*find_held(log, even), note(1002));
  EXPECT_EQ(find_held(log, [](const Note& record) { return record.value == 1000; }), nullptr);
}

}  // namespace
}  // namespace kestrane::chained_log::testing

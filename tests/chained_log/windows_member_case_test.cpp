#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>

#include "chained_log/chained_log.h"
#include "chained_log/codes.h"
#include "chained_log/format.h"
#include "chained_log/segment_layout.h"
#include "chained_log/segmented_log.h"
#include "platform/directory.h"
#include "support/machines/scratch_folder.h"
#include "util/json_record.h"
#include "util/path_text.h"

// On Windows a name and the same name in another case are one name: the log
// opens through a path in any case, and a member stored under another case
// than the log's own is a member the log does not know.
namespace kestrane::chained_log::windows_testing {
namespace {

struct Note {
  std::string text;

  static constexpr auto json_fields() { return std::tuple{util::json_field("text", &Note::text)}; }
};
KESTRANE_JSON_RECORD(Note);
KESTRANE_JSON_RECORD_DEFINITION(Note)

using NoteLog = ChainedLog<Note>;
using NoteSegments = SegmentedLog<Note>;

constexpr std::string_view kSchema = "kestrane-test-notes/1";
const std::string kLogId = "0123456789abcdef0123456789abcdef";

class MemberNames : public test_support::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    auto log = NoteLog::create(path("log"), kSchema, kLogId, SegmentMeta{1, kGenesisDigest, 0, 0});
    ASSERT_TRUE(log) << log.error().code;
    ASSERT_TRUE(log->append(Note{"first"}));
  }
};

TEST_F(MemberNames, TheLogOpensThroughItsPathInAnotherCase) {
  const auto opened = NoteLog::open(path("LOG"), kSchema);
  ASSERT_TRUE(opened) << opened.error().code;
  EXPECT_EQ(opened->records().size(), 1u);
}

// Renamed by way of a third name: a rename that only changes the case of a
// name is not carried out everywhere.
void rename_member(const std::string& dir, std::string_view from, std::string_view to) {
  const std::string aside = util::join_path(dir, "aside");
  ASSERT_TRUE(platform::rename_no_replace(util::join_path(dir, from), aside));
  ASSERT_TRUE(platform::rename_no_replace(aside, util::join_path(dir, to)));
}

TEST_F(MemberNames, AMemberStoredInAnotherCaseIsUnknownToTheLog) {
  const std::string dir = path("log");
  for (const std::string_view member : {kEventsName, kAnchorsName}) {
    SCOPED_TRACE(member);
    std::string upper(member);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    rename_member(dir, member, upper);
    const auto names = platform::list_directory(dir);
    ASSERT_TRUE(names);
    ASSERT_NE(std::find(names->begin(), names->end(), upper), names->end());
    const auto opened = NoteLog::open(dir, kSchema);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), util::ErrorCode(codes::UNKNOWN_LOG_MEMBER));
    rename_member(dir, upper, member);
    EXPECT_TRUE(NoteLog::open(dir, kSchema));
  }
}

TEST_F(MemberNames, ASegmentedLogKnowsItsMembersOnlyInTheirOwnCase) {
  constexpr std::chrono::seconds kLockTimeout(1);
  const std::string root = path("segments");
  // Its lock file and its first segment, laid out by hand.
  ASSERT_TRUE(platform::create_directory(root));
  make_file(util::join_path("segments", kLogLockName), "");
  ASSERT_TRUE(
      NoteLog::create(util::join_path(root, "seg-00000001"), kSchema, kLogId, SegmentMeta{1, kGenesisDigest, 0, 0}));
  ASSERT_TRUE(NoteSegments::open(path("SEGMENTS"), kSchema, kLockTimeout));
  for (const std::string_view member : {std::string_view("seg-00000001"), kLogLockName}) {
    SCOPED_TRACE(member);
    std::string upper(member);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    rename_member(root, member, upper);
    const auto opened = NoteSegments::open(root, kSchema, kLockTimeout);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), util::ErrorCode(codes::SEGMENTED_LOG_UNKNOWN_MEMBER));
    rename_member(root, upper, member);
    EXPECT_TRUE(NoteSegments::open(root, kSchema, kLockTimeout));
  }
}

}  // namespace
}  // namespace kestrane::chained_log::windows_testing

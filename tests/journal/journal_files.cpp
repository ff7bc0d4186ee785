/*
 * Helpers that make, read and copy journal directories on a test's private drive. new_journal
 * creates one bound to the sample binding, events_on_disk reads its events back through the
 * chained log, and copy_journal rebuilds a directory with per-member edits.
 */
#include "journal_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "chained_log/chained_log.h"
#include "journal/directory_records.h"
#include "journal_samples.h"
#include "platform/directory.h"
#include "support/result_code.h"
#include "util/path_text.h"

namespace kestrane::journal::testing {

using test_support::code_of;

std::string journal_dir(std::string_view name) { return util::join_path(kOpsDir, name); }

util::Result<Journal> new_journal(std::string_view dir) {
  return Journal::create(dir, kJournalId, sample_binding(), sample_binding_sha256());
}

std::vector<Event> events_on_disk(std::string_view dir) {
  // The log is opened straight from disk with the journal's schema, capacity and may-marker test.
  // A failed open fails the test and yields no events.
  const auto opened = chained_log::open_journal_log<Event, JournalMeta>(dir, kJournalSchema, kJournalRecordCapacity,
                                                                        is_may_marker_member);
  EXPECT_TRUE(opened) << code_of(opened);
  if (!opened) return {};
  return opened->log.records();
}

std::vector<std::string> names_in(std::string_view dir) {
  auto names = platform::list_directory(dir);
  EXPECT_TRUE(names) << dir;
  if (!names) return {};
  // Names are sorted so that copies and comparisons do not depend on the order in which the
  // directory lists them.
  std::sort(names->begin(), names->end());
  return *names;
}

void copy_journal(std::string_view from, std::string_view to, const std::vector<MemberEdit>& edits) {
  test_support::make_folder(to);
  std::vector<std::string> names = names_in(from);
  // Edit names absent from the source are appended so that an edit can add a member.
  for (const MemberEdit& edit : edits) {
    if (std::find(names.begin(), names.end(), edit.name) == names.end()) names.push_back(edit.name);
  }
  for (const std::string& name : names) {
    const auto edit = std::find_if(edits.begin(), edits.end(), [&name](const MemberEdit& e) { return e.name == name; });
    if (edit == edits.end()) {
      test_support::make_file(util::join_path(to, name), test_support::read_file(util::join_path(from, name)));
    } else if (edit->content) {
      test_support::make_file(util::join_path(to, name), *edit->content);
    }
  }
}

void JournalTest::SetUp() {
  // The base fixture prepares the private drive first, and the ops folder is made on it
  // afterwards.
  PrivateDrivesTest::SetUp();
  test_support::make_folder(kOpsDir);
}

}  // namespace kestrane::journal::testing

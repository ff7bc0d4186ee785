// Rebuilding the write registry from journals made by the real journal, each
// as a session would have left it.

#include "localstate/registry_rebuild.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "chained_log/format.h"
#include "localstate/codes.h"
#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "localstate/write_registry.h"
#include "native_test_support.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/fake_plc/native_peer.h"
#include "support/machines/registry_fixtures.h"
#include "util/path_text.h"

namespace kestrane::localstate::testing {
namespace {

using profile::OperationClass;
using test_support::FixtureOperation;
using test_support::JournalShape;
using test_support::kTestNowMs;

// A journal is written once outside the data root and copied into ops under many folder names.
constexpr std::string_view kTemplate = "C:\\template";

class RegistryRebuildTest : public DataRootTest {
 protected:
  // The ops folder inside native, which may not exist yet.
  std::string ops() const { return member("ops"); }
  std::string folder(std::string_view name) const { return util::join_path(ops(), name); }

  // Writes a journal through the real journal code in the given shape, under ops, and returns the
  // binding it was written with.
  profile::SessionBinding journal_of(const FixtureOperation& operation, JournalShape shape) const {
    return test_support::write_operation_journal(context(), operation, shape);
  }

  // Uses the fixed test clock so that expected entries can be built with the same kTestNowMs.
  util::Result<std::vector<PendingWrite>> rebuild() const { return rebuild_write_registry(context(), kTestNowMs); }
};

// Builds an entry the way the rebuild does, from the binding's digest, the fixture journal id and
// the test clock. Only the folder name and the origin vary.
PendingWrite entry_of(const std::string& journal_dir, const profile::SessionBinding& binding, PendingOrigin origin) {
  return make_pending_write(journal_dir, binding, profile::binding_sha256(binding),
                            std::string(test_support::kFixtureJournalId), origin, kTestNowMs);
}

PendingWrite rebuilt_pending(const profile::SessionBinding& binding) {
  // The folder of a journal written by journal_of is short_digest_id of its operation_id.
  return entry_of(short_digest_id(binding.operation_id), binding, PendingOrigin::rebuilt);
}

// A journal folder name that sorts by `n`.
std::string numbered(unsigned n) {
  char name[33];
  // Zero-padded to 32 lower-case hex digits, so string order equals numeric order. For example, 7
  // gives 31 zeros then "7". The buffer of 33 holds the digits and the terminator.
  std::snprintf(name, sizeof name, "%032x", n);
  return name;
}

TEST_F(RegistryRebuildTest, AReadableJournalIsPendingWhenItHoldsAWriteItCannotShowSettled) {
  struct Case {
    std::string operation;
    JournalShape shape;
    OperationClass operation_class;
    bool pending;
  };
  // All five journals share one root. Only a may without an observation and a fenced write cannot
  // show their write settled, so only those two are listed.
  const std::vector<Case> cases = {
      {"settled-write", JournalShape::settled_write, OperationClass::single_write, false},
      {"may-without-observation", JournalShape::may_only, OperationClass::single_write, true},
      {"fenced-write", JournalShape::fenced_write, OperationClass::single_write, true},
      {"reads-only", JournalShape::reads_only, OperationClass::read_refresh, false},
      {"nothing-journaled", JournalShape::created, OperationClass::single_write, false},
  };
  std::vector<PendingWrite> expected;
  for (const Case& c : cases) {
    const auto binding = journal_of({c.operation, 502, c.operation_class}, c.shape);
    if (c.pending) expected.push_back(rebuilt_pending(binding));
  }
  // The rebuild returns entries in folder-name order, so the expectation is sorted the same way.
  std::sort(expected.begin(), expected.end(),
            [](const PendingWrite& a, const PendingWrite& b) { return a.journal_dir < b.journal_dir; });

  const auto pending = rebuild();
  ASSERT_TRUE(pending) << code_of(pending);
  EXPECT_EQ(*pending, expected);
  // Every journal was released again: a second rebuild sees the same.
  EXPECT_EQ(rebuild().value(), expected);
}

TEST_F(RegistryRebuildTest, AFolderThatDoesNotReopenIsJudgedByItsEventsThenItsInitialization) {
  const auto write_op = [](std::string operation) { return FixtureOperation{std::move(operation)}; };
  // Removes the file and puts `content` in its place.
  const auto damage = [](const std::string& dir, std::string_view name, std::string_view content) {
    const std::string path = util::join_path(dir, name);
    test_support::take_away(path);
    make_file(path, content);
  };
  const std::string marker(chained_log::kMarkerName);
  const std::string init(chained_log::kInitializationName);
  const std::string events(chained_log::kEventsName);

  // Each case builds its folder and gives what the rebuild must list for it.
  struct Case {
    std::string name;
    std::function<std::vector<PendingWrite>()> build;
  };
  const std::vector<Case> cases = {
      {"a damaged initialization: only its name",
       [&] {
         // A damaged initialization leaves no readable binding, so only the folder name is listed,
         // as an unreadable entry.
         const auto binding = journal_of(write_op("damaged"), JournalShape::may_only);
         damage(operation_journal_dir(context(), "damaged"), init, "{}");
         return std::vector{make_unreadable_pending_write(short_digest_id(binding.operation_id), kTestNowMs)};
       }},
      {"a damaged initialization and an empty events.log: nothing was ever recorded",
       [&] {
         // A created-only journal has an empty events.log, so even with its initialization damaged
         // it lists nothing.
         journal_of(write_op("damaged-empty"), JournalShape::created);
         damage(operation_journal_dir(context(), "damaged-empty"), init, "{}");
         return std::vector<PendingWrite>{};
       }},
      {"events.log missing",
       [&] {
         journal_of(write_op("no-events"), JournalShape::may_only);
         // With events.log gone, nothing is listed for the folder.
         test_support::take_away(util::join_path(operation_journal_dir(context(), "no-events"), events));
         return std::vector<PendingWrite>{};
       }},
      {"a poisoned single-write journal of its own folder: every field",
       [&] {
         const auto binding = journal_of(write_op("poisoned"), JournalShape::may_only);
         // Any file at the marker name poisons the journal. The initialization still matches the
         // folder's name, so every field is kept and only the origin shows it was unreadable.
         make_file(util::join_path(operation_journal_dir(context(), "poisoned"), marker), "x");
         return std::vector{entry_of(short_digest_id("poisoned"), binding, PendingOrigin::rebuilt_unreadable)};
       }},
      {"a poisoned read-only journal of its own folder",
       [&] {
         // A poisoned journal of reads only lists nothing.
         journal_of({"poisoned-reads", 502, OperationClass::read_refresh}, JournalShape::reads_only);
         make_file(util::join_path(operation_journal_dir(context(), "poisoned-reads"), marker), "x");
         return std::vector<PendingWrite>{};
       }},
      {"a poisoned journal of another operation's folder: only its name",
       [&] {
         make_folder(ops());
         // The folder is named for a different operation than its journal's binding, so the fields
         // cannot be tied to the folder and only the name is listed.
         const std::string name = short_digest_id("the folder's own operation");
         test_support::write_journal(folder(name), test_support::write_binding_for("another", 502),
                                     JournalShape::may_only);
         make_file(util::join_path(folder(name), marker), "x");
         return std::vector{make_unreadable_pending_write(name, kTestNowMs)};
       }},
      {"a poisoned read-only journal of another operation's folder: only its name",
       [&] {
         make_folder(ops());
         // The same mismatch lists the name even for a read-only journal.
         const std::string name = short_digest_id("not the reads");
         test_support::write_journal(folder(name), test_support::read_binding_for("reads", 502),
                                     JournalShape::reads_only);
         make_file(util::join_path(folder(name), marker), "x");
         return std::vector{make_unreadable_pending_write(name, kTestNowMs)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // build runs after start_over, so its journals land in the fresh root.
    start_over();
    const std::vector<PendingWrite> expected = c.build();
    const auto pending = rebuild();
    ASSERT_TRUE(pending) << code_of(pending);
    EXPECT_EQ(*pending, expected);
  }
}

TEST_F(RegistryRebuildTest, AJournalHeldByAnotherProcessMakesTheRebuildBusyAndCreatesNoRegistry) {
  const auto binding = journal_of({"held"}, JournalShape::may_only);
  {
    // The peer holds the journal open from another process until the end of this scope.
    auto peer = test_support::hold_journal(operation_journal_dir(context(), "held"));
    ASSERT_TRUE(peer);
    EXPECT_EQ(code_of(rebuild()), "WRITE_REGISTRY_REBUILD_BUSY");
    EXPECT_EQ(code_of(open_write_registry(context(), kTestNowMs)), "WRITE_REGISTRY_REBUILD_BUSY");
    // Neither the rebuild nor the open created a write_registry: native still holds only ops.
    EXPECT_EQ(folder_members(context().native), (std::vector<std::string>{"ops"}));
  }
  // Once the holder has gone the next open rebuilds and creates the registry.
  ASSERT_TRUE(open_write_registry(context(), kTestNowMs));
  // The one record written on creation holds the journal that was held before.
  const auto records = test_support::registry_records(context());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.front().pending, std::vector{rebuilt_pending(binding)});

  // A held journal that never recorded an event is passed over before it is found busy.
  start_over();
  journal_of({"held-empty"}, JournalShape::created);
  // A created-only journal lists nothing, so holding it does not make the rebuild busy.
  auto peer = test_support::hold_journal(operation_journal_dir(context(), "held-empty"));
  ASSERT_TRUE(peer);
  EXPECT_EQ(rebuild().value(), std::vector<PendingWrite>{});
}

TEST_F(RegistryRebuildTest, ARebuildAccepts128PendingJournalsInNameOrderAndRefuses129) {
  const auto binding = test_support::write_binding_for("fenced", 502);
  // The template sits outside ops, so it is never listed itself.
  test_support::write_journal(kTemplate, binding, JournalShape::fenced_write);
  make_folder(ops());
  std::vector<PendingWrite> expected;
  // Made in descending order, so that the listing's order is not the answer's.
  for (unsigned n = 128; n >= 1; --n) test_support::copy_folder(kTemplate, folder(numbered(n)));
  // Expected in ascending name order, which numbered makes numeric order.
  for (unsigned n = 1; n <= 128; ++n) expected.push_back(entry_of(numbered(n), binding, PendingOrigin::rebuilt));

  const auto pending = rebuild();
  ASSERT_TRUE(pending) << code_of(pending);
  EXPECT_EQ(*pending, expected);

  // A 129th pending journal makes both the rebuild and the first open refuse.
  test_support::copy_folder(kTemplate, folder(numbered(129)));
  EXPECT_EQ(code_of(rebuild()), "WRITE_REGISTRY_REBUILD_TOO_MANY");
  EXPECT_EQ(code_of(open_write_registry(context(), kTestNowMs)), "WRITE_REGISTRY_REBUILD_TOO_MANY");
  EXPECT_FALSE(test_support::path_exists(member("write_registry"))) << "a failed first open creates nothing";
}

TEST_F(RegistryRebuildTest, NamesOfAnotherShapeFilesAndLinksArePassedOver) {
  const auto binding = test_support::write_binding_for("fenced", 502);
  test_support::write_journal(kTemplate, binding, JournalShape::fenced_write);
  make_folder(ops());
  // Seven as a 32-digit name. The variants below change one thing each: an upper-case digit, 31
  // characters, 33 characters, and a suffix.
  const std::string hex = numbered(7);
  std::string upper = hex;
  upper.back() = 'A';
  for (const std::string& name : {upper, hex.substr(1), hex + "0", hex + ".staging"}) {
    test_support::copy_folder(kTemplate, folder(name));
  }
  // A regular file and a symbolic link both carry valid names, but only a real folder counts.
  make_file(folder(numbered(8)), "a file under a journal folder's name");
  platform::test_hooks::create_symbolic_link(folder(numbered(9)), kTemplate);
  test_support::copy_folder(kTemplate, folder(hex));

  // Of all these names only the plain hex folder is listed.
  EXPECT_EQ(rebuild().value(), std::vector{entry_of(hex, binding, PendingOrigin::rebuilt)});
}

TEST_F(RegistryRebuildTest, AJournalThatARecordedDispositionSettledIsPassedOver) {
  const auto disposed = journal_of({"disposed"}, JournalShape::fenced_write);
  const auto open = journal_of({"still-open"}, JournalShape::fenced_write);
  {
    auto dispositions = open_or_create_native_dispositions(context());
    ASSERT_TRUE(dispositions) << dispositions.error().code;
    DispositionEntry entry;
    entry.disposition_id = "disposition-1";
    entry.journal_dir = short_digest_id(disposed.operation_id);
    // The dispositions log is closed at the end of this scope, before the rebuild reads it.
    ASSERT_TRUE(dispositions->append(entry));
  }
  // The disposed journal is dropped even though its own events still show a fenced write.
  EXPECT_EQ(rebuild().value(), std::vector{rebuilt_pending(open)});
}

TEST_F(RegistryRebuildTest, WhatStandsInPlaceOfOpsAndTheDispositionsDecidesFirst) {
  // With no ops folder the rebuild returns an empty list rather than an error.
  EXPECT_EQ(rebuild().value(), std::vector<PendingWrite>{}) << "no ops: nothing to read";

  make_file(ops(), "not a folder");
  EXPECT_EQ(code_of(rebuild()), "SEGMENTED_LOG_NOT_DIRECTORY");

  start_over();
  journal_of({"fenced"}, JournalShape::fenced_write);
  // A file in place of the dispositions folder gives the same code even though ops holds a pending
  // journal.
  make_file(member("dispositions"), "not a folder");
  EXPECT_EQ(code_of(rebuild()), "SEGMENTED_LOG_NOT_DIRECTORY");

  start_over();
  journal_of({"fenced"}, JournalShape::fenced_write);
  platform::faults::reset();
  // Failing the first directory listing gives OPS_INVENTORY_FAILED, carrying the Windows error.
  platform::faults::fail_call(platform::FaultKind::list_directory, 1, platform::win_error::access_denied);
  const auto listed = rebuild();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), util::ErrorCode(codes::OPS_INVENTORY_FAILED, platform::win_error::access_denied));
}

}  // namespace
}  // namespace kestrane::localstate::testing

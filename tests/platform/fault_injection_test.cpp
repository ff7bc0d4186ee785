/*
 * Checks the fault injection layer. faults::reset clears plans and counts; fail_call(kind, n,
 * error) fails the nth call of a kind with that number and no effect; tear_write keeps only some
 * bytes of a write; before_call runs an action just before the nth call; calls(kind) counts the
 * calls made. The last test drives the fault sweep helper over a durable write.
 */
#include "platform/fault_injection.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "file_helpers.h"
#include "platform/random.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/private_drives.h"
#include "support/sweeps/fault_sweep.h"

namespace kestrane::platform {
namespace {

// Used by the durable write below when a write returns fewer bytes than it was given.
KESTRANE_ERROR_CODE(SHORT_WRITE);  // a code of this test only

using namespace testing;

class FaultInjection : public test_support::PrivateDrivesTest {};

TEST_F(FaultInjection, FailsExactlyTheChosenCallAndNothingElse) {
  auto handle = open_exclusive("C:\\log", Disposition::create_new);
  ASSERT_TRUE(handle);
  faults::reset();
  // Counts start at reset, so the open above is not counted, and "two " is the second write.
  faults::fail_call(FaultKind::write, 2, win_error::disk_full);

  EXPECT_TRUE(write(*handle, util::as_bytes("one ")));
  EXPECT_EQ(error_of(write(*handle, util::as_bytes("two "))), win_error::disk_full);
  EXPECT_TRUE(flush(*handle));
  EXPECT_TRUE(write(*handle, util::as_bytes("three")));
  EXPECT_TRUE(file_information(*handle));

  // The failed write is still counted.
  EXPECT_EQ(faults::calls(FaultKind::write), 3u);
  EXPECT_EQ(faults::calls(FaultKind::flush), 1u);
  EXPECT_EQ(faults::calls(FaultKind::file_info), 1u);
  EXPECT_EQ(read_all(*handle), bytes_of("one three"));  // the failed call had no effect
}

TEST_F(FaultInjection, EachKindCountsAndFailsItsOwnCalls) {
  make_folder("C:\\d");
  make_file("C:\\d\\f", "content");
  // One call of each kind, failed in turn with a number of its own.
  const auto call_of = [](FaultKind kind) -> std::optional<std::uint32_t> {
    std::array<std::uint8_t, 4> buffer{};
    switch (kind) {
      case FaultKind::open:
        return error_of(open_exclusive("C:\\d\\f", Disposition::open_existing));
      case FaultKind::create:
        return error_of(open_exclusive("C:\\d\\g", Disposition::open_always));
      case FaultKind::create_directory:
        return error_of(create_directory("C:\\d\\e"));
      case FaultKind::list_directory:
        return error_of(list_directory("C:\\d"));
      case FaultKind::rename:
        return error_of(rename_directory_replace("C:\\d\\e", "C:\\d\\e2"));
      case FaultKind::random:
        return error_of(random_bytes(buffer));
      default:
        return std::nullopt;
    }
  };
  const FaultKind path_kinds[] = {FaultKind::open, FaultKind::create, FaultKind::create_directory,
                                  FaultKind::list_directory, FaultKind::random};
  // Each kind fails with its own number, 1001 to 1005, so a match shows that the failure came from
  // that kind's plan.
  std::uint32_t error = 1000;
  for (const FaultKind kind : path_kinds) {
    SCOPED_TRACE(std::string(fault_kind_name(kind)));
    faults::reset();
    faults::fail_call(kind, 1, ++error);
    EXPECT_EQ(call_of(kind), error);
    EXPECT_EQ(call_of(kind), std::nullopt);  // only the first call failed
    EXPECT_EQ(faults::calls(kind), 2u);
  }
  faults::reset();
  faults::fail_call(FaultKind::rename, 1, win_error::access_denied);
  EXPECT_EQ(call_of(FaultKind::rename), win_error::access_denied);
  // f, g and e are in C:\d: g and e were made by the second create and create_directory calls.
  // Three entries and no e2 show that the rename moved nothing.
  EXPECT_EQ(list_directory("C:\\d").value().size(), 3u);  // the failed rename moved nothing
}

TEST_F(FaultInjection, HandleCallsFailOnlyWhenChosen) {
  make_file("C:\\f", "content");
  const auto handle = open_exclusive("C:\\f", Disposition::open_existing);
  ASSERT_TRUE(handle);
  faults::reset();
  faults::fail_call(FaultKind::read, 1, win_error::io_device);
  faults::fail_call(FaultKind::seek, 1, win_error::invalid_parameter);
  faults::fail_call(FaultKind::flush, 1, win_error::io_device);
  // The plain information call is the first file_info call and succeeds; the attribute tag query
  // counts as the second one and fails.
  faults::fail_call(FaultKind::file_info, 2, win_error::access_denied);
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_EQ(error_of(read(*handle, buffer)), win_error::io_device);
  EXPECT_EQ(error_of(seek(*handle, 0, SeekOrigin::end)), win_error::invalid_parameter);
  EXPECT_EQ(error_of(flush(*handle)), win_error::io_device);
  EXPECT_TRUE(file_information(*handle));
  EXPECT_EQ(error_of(attribute_tag_information(*handle)), win_error::access_denied);
  EXPECT_EQ(seek(*handle, 0, SeekOrigin::current).value(), 0u);  // the failed read and seek moved nothing
}

TEST_F(FaultInjection, TornWriteWritesExactlyTheKeptBytes) {
  // Keeping 99 bytes of a 10-byte write keeps all 10, because substr stops at the end, yet the
  // call still reports disk_full.
  for (const std::size_t kept : {std::size_t{0}, std::size_t{3}, std::size_t{10}, std::size_t{99}}) {
    SCOPED_TRACE(kept);
    const std::string path = "C:\\torn" + std::to_string(kept);
    auto handle = open_exclusive(path, Disposition::create_new);
    ASSERT_TRUE(handle);
    faults::reset();
    faults::tear_write(1, kept, win_error::disk_full);
    EXPECT_EQ(error_of(write(*handle, util::as_bytes("0123456789"))), win_error::disk_full);
    const std::string expected = std::string("0123456789").substr(0, kept);
    EXPECT_EQ(file_information(*handle).value().size, expected.size());
    EXPECT_EQ(read_all(*handle), bytes_of(expected));
  }
}

TEST_F(FaultInjection, ActionRunsJustBeforeTheChosenCall) {
  make_file("C:\\f", "abc");
  const auto handle = open_file("C:\\f", Access::read, Share::read, Disposition::open_existing, OpenFlags::none);
  ASSERT_TRUE(handle);
  faults::reset();
  // The append bypasses the share mode that the read handle set. The first query sees 3 bytes and
  // the second sees 6, because the action runs before it.
  faults::before_call(FaultKind::file_info, 2,
                      [] { test_hooks::append_ignoring_share_mode("C:\\f", util::as_bytes("def")); });
  EXPECT_EQ(file_information(*handle).value().size, 3u);
  EXPECT_EQ(file_information(*handle).value().size, 6u);
}

TEST_F(FaultInjection, ResetForgetsPlansAndCounts) {
  faults::fail_call(FaultKind::create_directory, 1, win_error::access_denied);
  faults::reset();
  // The plan made before the reset is gone, so the create succeeds and is the only call counted.
  EXPECT_TRUE(create_directory("C:\\d"));
  EXPECT_EQ(faults::calls(FaultKind::create_directory), 1u);
  faults::reset();
  EXPECT_EQ(faults::calls(FaultKind::create_directory), 0u);
}

// The sweep helper on a small durable write: whichever call fails, the failure
// is reported and what is on disk is either nothing, or a prefix of the bytes.
TEST(FaultSweep, VisitsEveryCallOfAScenario) {
  const std::string content = "durable content";
  std::optional<util::ErrorCode> failure;
  test_support::FaultScenario scenario;
  scenario.setup = [] { make_folder("C:\\d"); };
  const auto durable_write = [&]() -> std::optional<util::ErrorCode> {
    auto handle = open_exclusive("C:\\d\\f", Disposition::create_new);
    if (!handle) return handle.error();
    const auto written = write(*handle, util::as_bytes(content));
    if (!written) return written.error();
    if (*written != content.size()) return util::ErrorCode(SHORT_WRITE);
    if (auto flushed = flush(*handle); !flushed) return flushed.error();
    return std::nullopt;
  };
  scenario.act = [&] { failure = durable_write(); };
  std::size_t checks = 0;
  // A null point marks the run in which nothing was made to fail; any other run must report a
  // failure.
  scenario.check = [&](const test_support::FaultPoint* point) {
    ++checks;
    EXPECT_EQ(failure.has_value(), point != nullptr);
    const auto handle = open_exclusive("C:\\d\\f", Disposition::open_existing);
    if (!handle) return;
    const auto on_disk = read_all(*handle);
    const auto expected = bytes_of(content);
    // The three-iterator form compares only as many bytes as are on disk, so any prefix of the
    // content passes.
    EXPECT_TRUE(std::equal(on_disk.begin(), on_disk.end(), expected.begin()));
    if (point == nullptr) {
      EXPECT_EQ(on_disk, expected);
    }
  };
  const auto kinds = all_fault_kinds;
  // create and its lock (2), write (1), flush of the folder and of the file (2).
  EXPECT_EQ(test_support::sweep_failing_calls(scenario, kinds, win_error::io_device), 5u);
  const std::size_t kept[] = {0, 5};
  EXPECT_EQ(test_support::sweep_torn_writes(scenario, kept, win_error::disk_full), 2u);
  // Five runs with a failed call plus one clean run for the first sweep, and two torn runs plus
  // one clean run for the second: 9 checks.
  EXPECT_EQ(checks, 5u + 1u + 2u + 1u);
}

}  // namespace
}  // namespace kestrane::platform

/*
 * Checks a model of power loss on the private drives. Each test calls start_recording before the
 * file operations it wants judged, may stop the machine before a chosen call, then calls cut_power
 * with a PowerCut that says whether unflushed names and unflushed data survive. The tests pin down
 * the model's rules: a write lasts once its file is flushed, and a new name or a rename lasts once
 * its folder is flushed. The last test drives the crash sweep helper over a create, write and
 * flush.
 */
#include "platform/crash_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_helpers.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "support/machines/private_drives.h"
#include "support/sweeps/crash_sweep.h"

namespace kestrane::platform {
namespace {

using namespace testing;
using crash_model::PowerCut;
using crash_model::UnflushedData;
using crash_model::UnflushedNames;
using test_support::path_exists;
using test_support::read_text;

// Three cuts used below: the worst loses both unflushed names and unflushed data, names-only keeps
// names but loses data, and nothing-lost keeps both.
constexpr PowerCut kWorst{UnflushedNames::lost, UnflushedData::lost};
constexpr PowerCut kNamesOnly{UnflushedNames::kept, UnflushedData::lost};
constexpr PowerCut kNothingLost{UnflushedNames::kept, UnflushedData::kept};

class CrashModel : public test_support::PrivateDrivesTest {};

// ASSERT_EQ inside a void helper returns from this helper only, so a short write marks the test
// failed while the caller goes on.
void write_text(const FileHandle& file, std::string_view text) {
  ASSERT_EQ(write(file, util::as_bytes(text)).value(), text.size());
}

TEST_F(CrashModel, AWriteLastsOnceItsFileIsFlushed) {
  make_file("C:\\log", "durable|");
  // Recording restarts in each pass, so a cut replays only that pass's writes; the content is read
  // again because earlier passes may have left extra bytes on the file.
  for (const PowerCut cut : crash_model::every_power_cut) {
    SCOPED_TRACE(crash_model::describe(cut));
    const std::string before = read_text("C:\\log");
    crash_model::start_recording();
    {
      const auto file = open_exclusive("C:\\log", Disposition::open_existing);
      ASSERT_TRUE(file);
      ASSERT_TRUE(seek(*file, 0, SeekOrigin::end));
      write_text(*file, "flushed|");
      ASSERT_TRUE(flush(*file));
      write_text(*file, "one|");
      write_text(*file, "two!");
    }
    crash_model::cut_power(cut);
    const std::string flushed = before + "flushed|";
    // "one|two!" is 8 unflushed bytes: lost keeps only up to the flush, zeroed keeps the 8-byte
    // length as zeros, torn keeps the first 6 bytes "one|tw", and the remaining cut keeps all 8.
    const std::string left = cut.data == UnflushedData::lost     ? flushed
                             : cut.data == UnflushedData::zeroed ? flushed + std::string(8, '\0')
                             : cut.data == UnflushedData::torn   ? flushed + "one|tw"
                                                                 : flushed + "one|two!";
    EXPECT_EQ(read_text("C:\\log"), left);
  }
}

// Under zeros a file keeps the length its writes and cuts gave it; bytes
// written beyond its end read as zeros, bytes written over stay as they were.
TEST_F(CrashModel, UnderZerosAFileKeepsItsLengthButNotTheBytesWritten) {
  make_file("C:\\log", "durable|");
  crash_model::start_recording();
  {
    const auto file = open_exclusive("C:\\log", Disposition::open_existing);
    ASSERT_TRUE(file);
    write_text(*file, "DURA");
    // Trace on the 8-byte "durable|": "DURA" overwrites bytes 0 to 3, the length is cut to 6, and
    // "xyz" lands at 6, so the length is 9. Under zeros the overwritten bytes read "dura" again
    // and the 3 appended ones read as zeros.
    ASSERT_TRUE(set_file_length(*file, 6));
    ASSERT_TRUE(seek(*file, 0, SeekOrigin::end));
    write_text(*file, "xyz");
  }
  crash_model::cut_power({UnflushedNames::kept, UnflushedData::zeroed});
  EXPECT_EQ(read_text("C:\\log"), std::string("durabl") + std::string(3, '\0'));
}

TEST_F(CrashModel, ANewNameLastsOnceItsFolderIsFlushed) {
  make_folder("C:\\d");
  for (const PowerCut cut : {kWorst, kNamesOnly}) {
    SCOPED_TRACE(crash_model::describe(cut));
    // The name carries the names setting, so no pass finds a file that an earlier pass left
    // behind.
    const std::string file = "C:\\d\\file-" + std::to_string(static_cast<int>(cut.names));
    crash_model::start_recording();
    // The machine stops just before the create flushes the folder.
    faults::stop_before_call(FaultKind::flush, 1);
    // A stopped machine fails the call that was stopped with not_ready.
    EXPECT_EQ(error_of(open_exclusive(file, Disposition::create_new)), win_error::not_ready);
    crash_model::cut_power(cut);
    // Without the folder flush, the name survives only when the cut keeps unflushed names, and the
    // file is then empty because nothing was written.
    EXPECT_EQ(path_exists(file), cut.names == UnflushedNames::kept);
    if (path_exists(file)) {
      EXPECT_EQ(read_text(file), "");
    }
  }
}

TEST_F(CrashModel, ARenameLastsOnceItsFolderIsFlushed) {
  make_folder("C:\\staging");
  make_file("C:\\staging\\member", "m");
  crash_model::start_recording();
  faults::stop_before_call(FaultKind::flush, 1);
  // The stop falls before the folder flush, so the worst cut undoes the rename; the second half
  // lets the flush run, and the same cut then keeps it.
  EXPECT_EQ(error_of(rename_directory_replace("C:\\staging", "C:\\root")), win_error::not_ready);
  crash_model::cut_power(kWorst);
  EXPECT_TRUE(path_exists("C:\\staging\\member"));
  EXPECT_FALSE(path_exists("C:\\root"));

  crash_model::start_recording();
  ASSERT_TRUE(rename_directory_replace("C:\\staging", "C:\\root"));
  crash_model::cut_power(kWorst);
  EXPECT_EQ(read_text("C:\\root\\member"), "m");
  EXPECT_FALSE(path_exists("C:\\staging"));
}

TEST_F(CrashModel, WhatTheSeamMakesAndFlushesSurvivesTheWorstCut) {
  crash_model::start_recording();
  // The folder's name is flushed into C:\\ by its create, the file's name into
  // the folder by its create, and its content by its own flush.
  make_folder("C:\\new");
  make_file("C:\\new\\file", "content");
  crash_model::cut_power(kWorst);
  EXPECT_EQ(read_text("C:\\new\\file"), "content");
}

TEST_F(CrashModel, AStoppedMachineDoesNothingMoreUntilThePowerIsCut) {
  make_file("C:\\f", "x");
  crash_model::start_recording();
  faults::stop_before_call(FaultKind::write, 1);
  {
    const auto file = open_exclusive("C:\\f", Disposition::open_existing);
    ASSERT_TRUE(file);
    // Once stopped, every later call, whatever its kind, fails with not_ready and has no effect,
    // until cut_power lets the machine run again.
    EXPECT_EQ(error_of(write(*file, util::as_bytes(std::string_view("y")))), win_error::not_ready);
    EXPECT_EQ(error_of(flush(*file)), win_error::not_ready);
    EXPECT_EQ(error_of(open_exclusive("C:\\g", Disposition::create_new)), win_error::not_ready);
    EXPECT_EQ(error_of(list_directory("C:\\")), win_error::not_ready);
  }
  crash_model::cut_power(kNothingLost);
  EXPECT_EQ(read_text("C:\\f"), "x");
  EXPECT_TRUE(open_exclusive("C:\\g", Disposition::create_new));
}

// The sweep helper over a small durable write: each run sees what a cut leaves.
TEST(CrashSweep, VisitsEveryDurableCallUnderEveryCut) {
  bool acknowledged = false;
  test_support::CrashScenario scenario;
  scenario.setup = [] { make_folder("C:\\d"); };
  scenario.act = [&] {
    // The act runs once per sweep run, so it clears the flag left by the previous run.
    acknowledged = false;
    const auto file = open_exclusive("C:\\d\\f", Disposition::create_new);
    if (!file) return;
    const auto written = write(*file, util::as_bytes(std::string_view("record")));
    acknowledged = written && *written == 6 && flush(*file);
  };
  std::size_t runs_seeing_it = 0;
  scenario.check = [&](const test_support::CrashPoint& point) {
    // A point with a call means that call was stopped or failed, so the act must not report
    // success.
    if (point.call) {
      EXPECT_FALSE(acknowledged) << "a failed call was reported as success";
    }
    if (acknowledged) {
      EXPECT_EQ(read_text("C:\\d\\f"), "record");
    }
    if (path_exists("C:\\d\\f") && read_text("C:\\d\\f") == "record") ++runs_seeing_it;
  };
  // create, its lock, the folder flush, the write and the file flush: five
  // calls, each stopped and failed, plus the clean run, under five cuts.
  EXPECT_EQ(test_support::sweep_power_cuts(scenario), 5u * (1u + 2u * 5u));
  // The clean run under each of the five cuts acknowledges the flushed record and must find it, so
  // at least five runs count it.
  EXPECT_GT(runs_seeing_it, 4u);
}

}  // namespace
}  // namespace kestrane::platform

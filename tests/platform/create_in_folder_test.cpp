#include <gtest/gtest.h>

#include <string>

#include "file_helpers.h"
#include "platform/crash_model.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/private_drives.h"

namespace kestrane::platform {
namespace {

using namespace testing;

util::Result<FileHandle> hold_folder(std::string_view path) {
  return open_file(path, Access::read, share_all, Disposition::open_existing, OpenFlags::backup_semantics);
}

util::Result<FileHandle> create_exclusive_in(const FileHandle& folder, std::string_view name) {
  return create_file_in(folder, name, Access::read | Access::write, Share::none, OpenFlags::open_reparse_point);
}

class CreateInFolder : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    make_folder("C:\\d");
    folder_ = hold_folder("C:\\d").value();
  }

  FileHandle folder_;
};

TEST_F(CreateInFolder, MakesAHeldFileWhoseNameAndContentSurviveACut) {
  crash_model::start_recording();
  faults::reset();
  {
    const auto file = create_exclusive_in(folder_, "new");
    ASSERT_TRUE(file);
    // Its folder was flushed once, so the name is durable; nobody else can open it while it is held.
    EXPECT_EQ(faults::calls(FaultKind::flush), 1u);
    EXPECT_EQ(faults::calls(FaultKind::create), 1u);
    EXPECT_EQ(error_of(open_exclusive("C:\\d\\new", Disposition::open_existing)), win_error::sharing_violation);
    ASSERT_TRUE(write(*file, bytes_of("marker")));
    ASSERT_TRUE(flush(*file));
  }
  folder_ = FileHandle();
  crash_model::cut_power({crash_model::UnflushedNames::lost, crash_model::UnflushedData::lost});
  EXPECT_EQ(test_support::read_text("C:\\d\\new"), "marker");
}

TEST_F(CreateInFolder, AnUnflushedCreateIsLostToACut) {
  crash_model::start_recording();
  faults::fail_call(FaultKind::flush, 1, win_error::io_device);
  EXPECT_EQ(error_of(create_exclusive_in(folder_, "new")), win_error::io_device);
  folder_ = FileHandle();
  crash_model::cut_power({crash_model::UnflushedNames::lost, crash_model::UnflushedData::lost});
  EXPECT_FALSE(test_support::path_exists("C:\\d\\new"));
}

// Whatever stands at the name refuses the create and is left as it was; a
// link is never followed to make its target.
TEST_F(CreateInFolder, AnyExistingNameIsRefusedAndNothingIsFollowed) {
  make_file("C:\\d\\file", "kept");
  make_folder("C:\\d\\folder");
  make_file("C:\\target", "target");
  test_hooks::create_symbolic_link("C:\\d\\to_file", "C:\\target");
  test_hooks::create_symbolic_link("C:\\d\\dangling", "C:\\made_through_link");
  test_hooks::create_symbolic_link("C:\\d\\to_folder", "C:\\d\\folder");
  for (const char* name : {"file", "folder", "to_file", "dangling", "to_folder"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(create_exclusive_in(folder_, name)), win_error::file_exists);
  }
  EXPECT_EQ(test_support::read_text("C:\\d\\file"), "kept");
  EXPECT_EQ(test_support::read_text("C:\\target"), "target");
  EXPECT_FALSE(test_support::path_exists("C:\\made_through_link"));
  EXPECT_EQ(list_directory("C:\\d\\folder").value(), std::vector<std::string>{});
}

// The front refuses what is not one plain name, and a handle that holds
// nothing, before the call counts or the system is asked.
TEST_F(CreateInFolder, WhatIsNotOnePlainNameIsRefusedBeforeTheCall) {
  faults::reset();
  for (const char* name : {"", ".", "..", "a\\b", "a/b", "..\\escape", "dot.", "blank ", "co:lon", "wild*", "\x01"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(create_exclusive_in(folder_, name)), win_error::invalid_name);
  }
  EXPECT_EQ(error_of(create_exclusive_in(FileHandle(), "new")), win_error::invalid_handle);
  EXPECT_EQ(faults::calls(FaultKind::create), 0u);
  EXPECT_EQ(list_directory("C:\\d").value(), std::vector<std::string>{});
  EXPECT_EQ(list_directory("C:\\").value(), std::vector<std::string>{"d"});
}

TEST_F(CreateInFolder, OnlyDataAccessCreates) {
  for (const Access access : {Access::none, Access::read_control, Access::read | Access::read_control}) {
    EXPECT_EQ(error_of(create_file_in(folder_, "new", access, share_all, OpenFlags::none)),
              win_error::invalid_parameter);
  }
  EXPECT_FALSE(test_support::path_exists("C:\\d\\new"));
}

// A failure at any step of the create leaves no file that nobody holds
// behind a name, except after the name is linked, when its folder flush fails.
TEST_F(CreateInFolder, AFailedStepLeavesTheNameFreeUnlessItWasLinked) {
  struct Case {
    FaultKind kind;
    bool name_left;
  };
  for (const Case c :
       {Case{FaultKind::create, false}, Case{FaultKind::create_lock, false}, Case{FaultKind::flush, true}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const std::string name = "new" + std::to_string(static_cast<int>(c.kind));
    faults::reset();
    faults::fail_call(c.kind, 1, win_error::io_device);
    EXPECT_EQ(error_of(create_exclusive_in(folder_, name)), win_error::io_device);
    EXPECT_EQ(test_support::path_exists("C:\\d\\" + name), c.name_left);
  }
}

}  // namespace
}  // namespace kestrane::platform

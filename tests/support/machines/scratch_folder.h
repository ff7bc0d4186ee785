#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/windows_numbers.h"
#include "util/bytes.h"
#include "util/result.h"

// For tests run on Windows itself, on the machine's own drive C: (no private
// drives there): a folder of its own under C:\ for each test, made through
// the seam and removed with everything in it when the test ends, so that runs
// never meet each other's leftovers.
namespace kestrane::test_support {

constexpr platform::Share share_all = platform::Share::read | platform::Share::write | platform::Share::deletion;

// The Windows error a failed call carries; none when it succeeded.
template <typename T>
std::optional<std::uint32_t> error_of(const util::Result<T>& result) {
  if (result.ok()) return std::nullopt;
  return result.error().os_error;
}

class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = "C:\\kestrane-" + std::to_string(platform::current_process_id()) + "-" + test->test_suite_name() + "-" +
            test->name();
    // A run that was killed leaves its folder behind for a later process of the same number.
    remove_scratch();
    ASSERT_TRUE(platform::create_directory(root_)) << root_;
  }
  void TearDown() override { remove_scratch(); }

  // `name` (which may hold further names) inside the scratch folder.
  std::string path(std::string_view name) const { return root_ + "\\" + std::string(name); }

  // A new file holding `content`, written and flushed.
  void make_file(std::string_view name, std::string_view content) const {
    auto file = platform::open_file(path(name), platform::Access::write, platform::Share::none,
                                    platform::Disposition::create_new, platform::OpenFlags::none);
    ASSERT_TRUE(file) << name;
    const util::ByteView bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    const auto written = platform::write(*file, bytes);
    ASSERT_TRUE(written && *written == content.size()) << name;
    ASSERT_TRUE(platform::flush(*file));
  }

  const std::string& root() const { return root_; }

 private:
  void remove_scratch() const {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(root_), ignored);
  }

  std::string root_;
};

}  // namespace kestrane::test_support

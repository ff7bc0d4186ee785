#include "platform/posix/drive_mapping.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/private_drives.h"

namespace kestrane::platform {
namespace {

using posix::map_drive_path;

constexpr const char* kDrivesRoot = "/srv/drives";

TEST(DriveMapping, MapsDrivePathsUnderTheRoot) {
  struct Case {
    const char* path;
    const char* host_path;
    const char* parent;
    const char* name;
    bool drive_root;
  };
  const Case cases[] = {
      {"C:\\", "/srv/drives/c", "/srv/drives", "c", true},
      {"c:/", "/srv/drives/c", "/srv/drives", "c", true},
      {"C:\\ProgramData\\Quastrel\\native", "/srv/drives/c/ProgramData/Quastrel/native",
       "/srv/drives/c/ProgramData/Quastrel", "native", false},
      {"D:/a/b", "/srv/drives/d/a/b", "/srv/drives/d/a", "b", false},
      {"C:\\a\\\\b\\", "/srv/drives/c/a/b", "/srv/drives/c/a", "b", false},
      {"C:\\a\\.git", "/srv/drives/c/a/.git", "/srv/drives/c/a", ".git", false},
      {"C:\\a\\ b", "/srv/drives/c/a/ b", "/srv/drives/c/a", " b", false},
      {"C:\\a\\con", "/srv/drives/c/a/con", "/srv/drives/c/a", "con", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto mapped = map_drive_path(c.path, kDrivesRoot);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(mapped->host_path, c.host_path);
    EXPECT_EQ(mapped->host_parent, c.parent);
    EXPECT_EQ(mapped->name, c.name);
    EXPECT_EQ(mapped->drive_root, c.drive_root);
  }
}

TEST(DriveMapping, RefusesWhatCannotMapOntoOneObjectOfTheDrive) {
  const std::vector<std::string> refused = {
      "",
      "C:",
      "C:x",
      "\\x",
      "x",
      "1:\\x",
      "CC:\\x",
      "\\\\server\\share\\x",
      "\\\\?\\C:\\x",
      "\\\\.\\C:\\x",
      "C:\\..",
      "C:\\a\\..\\..\\b",
      "C:/a/./b",
      "C:\\a\\.",
      "C:\\a\\b:s",
      "C:\\a\\b?",
      "C:\\a\\*",
      "C:\\a\\b<",
      "C:\\a\\b|",
      "C:\\a\\b\"",
      "C:\\a\\b.",
      "C:\\a\\b ",
      std::string("C:\\a\\b\0c", 9),
      "C:\\a\\b\x01",
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(map_drive_path(path, kDrivesRoot).has_value());
  }
}

TEST(DriveMapping, RefusesARootThatIsNotAbsolute) {
  EXPECT_FALSE(map_drive_path("C:\\a", "").has_value());
  EXPECT_FALSE(map_drive_path("C:\\a", "drives").has_value());
  EXPECT_EQ(map_drive_path("C:\\a", "/").value().host_path, "/c/a");
  EXPECT_EQ(map_drive_path("C:\\a", "/srv/drives/").value().host_path, "/srv/drives/c/a");
}

// Every accepted mix of tricky names stays inside the root and has no "." or ".." step.
TEST(DriveMapping, NeverEscapesTheRoot) {
  const std::vector<std::string> names = {"..", ".", "...", "a", "..a", "a..", ".a", "", "~", "%2e%2e", "a b"};
  const std::vector<std::string> separators = {"\\", "/"};
  std::size_t mapped_count = 0;
  for (const auto& first : names) {
    for (const auto& second : names) {
      for (const auto& separator : separators) {
        const std::string path = "C:" + separator + first + separator + second;
        const auto mapped = map_drive_path(path, kDrivesRoot);
        if (!mapped) continue;
        ++mapped_count;
        SCOPED_TRACE(path);
        const std::string& host = mapped->host_path;
        ASSERT_EQ(host.rfind("/srv/drives/c", 0), 0u);
        EXPECT_EQ(host.find("/../"), std::string::npos);
        EXPECT_EQ(host.find("/./"), std::string::npos);
        EXPECT_FALSE(host.ends_with("/..") || host.ends_with("/."));
      }
    }
  }
  EXPECT_GT(mapped_count, 0u);
}

// A search path text that looks like a Windows one names its folders' host
// folders, or nothing at all, and never reaches the host as given, which
// would read it as folders relative to the working folder ("C:\x" is "C" and
// "\x"); the host's own, whatever its entries, passes as it is.
TEST(DriveMapping, ASearchPathThatLooksLikeAWindowsOneIsMappedOrRefused) {
  struct Case {
    std::string search_path;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases = {
      {"C:\\Windows\\System32", "/srv/drives/c/Windows/System32"},
      {"C:\\a;d:/b\\", "/srv/drives/c/a:/srv/drives/d/b"},
      {";C:\\a;;C:\\b;", "/srv/drives/c/a:/srv/drives/c/b"},
      {"C:\\", "/srv/drives/c"},
      {"c:/Windows", "/srv/drives/c/Windows"},
      // Read either way: a drive letter and colon at the start is a drive.
      {"a:/usr/bin", "/srv/drives/a/usr/bin"},
      // Windows-looking, yet no drive path: refused whole.
      {"C:\\Windows\\..\\System32", std::nullopt},
      {"\\\\?\\C:\\Windows\\System32", std::nullopt},
      {"C:Windows", std::nullopt},
      {"C:\\Windows\\System32.", std::nullopt},
      {"C:\\Windows\\System32 ", std::nullopt},
      {"C:", std::nullopt},
      {"C:/Windows/../System32", std::nullopt},
      {"\\Windows\\System32", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {".\\bin", std::nullopt},
      {"%SystemRoot%\\System32", std::nullopt},
      {"C:\\a;bin", std::nullopt},
      {"C:\\a;.", std::nullopt},
      {"/usr/bin;C:\\a", std::nullopt},
      {"C:\\a;C:x", std::nullopt},
      {"C:\\a:/usr/bin", std::nullopt},
      {"bin;.", std::nullopt},
      {"/usr/bin;/bin", std::nullopt},
      {"/opt/a\\b:/usr/bin", std::nullopt},
      {"/usr/bin:C:/Windows", std::nullopt},
      {"/usr/bin:c:", std::nullopt},
      // No folder at all: an empty host search path would name the working folder.
      {";", std::nullopt},
      {";;", std::nullopt},
      // The host's own: absolute folders, or empty and relative entries,
      // which name the working folder as the administrator chose.
      {"/usr/local/bin:/usr/bin:/bin", "/usr/local/bin:/usr/bin:/bin"},
      {"", ""},
      {"/usr/bin::/bin", "/usr/bin::/bin"},
      {":/usr/bin", ":/usr/bin"},
      {".:/usr/bin", ".:/usr/bin"},
      {"bin:/usr/bin", "bin:/usr/bin"},
      {"/usr/bin:x", "/usr/bin:x"},
      {"ab:/usr/bin", "ab:/usr/bin"},
      {"1:/usr/bin", "1:/usr/bin"},
      {"/C:/Windows", "/C:/Windows"},
      {"//server/share:/usr/bin", "//server/share:/usr/bin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posix::host_search_path(c.search_path, kDrivesRoot), c.host) << c.search_path;
  }
}

// With no drives root to map under, or one that would split the host search
// path, a Windows one cannot be given; the host's own still can.
TEST(DriveMapping, ASearchPathNeedsADrivesRootItCanBeSplitUnder) {
  for (const std::string_view root : {"", "drives", "/srv/dri:ves"}) {
    EXPECT_EQ(posix::host_search_path("C:\\Windows\\System32", root), std::nullopt) << root;
    EXPECT_EQ(posix::host_search_path("/usr/bin", root), "/usr/bin") << root;
  }
}

class DrivesRootOverride : public test_support::PrivateDrivesTest {};

TEST_F(DrivesRootOverride, TestRootReplacesTheBuiltInRoot) {
  EXPECT_EQ(test_hooks::host_path_of("C:\\x\\y"), host_root() + "/c/x/y");
  EXPECT_TRUE(open_file("C:\\", Access::none, Share::read, Disposition::open_existing, OpenFlags::backup_semantics));
}

TEST_F(DrivesRootOverride, UnusableTestRootFailsInsteadOfFallingBack) {
  test_hooks::set_drives_root("relative/root");
  const auto opened =
      open_file("C:\\", Access::none, Share::read, Disposition::open_existing, OpenFlags::backup_semantics);
  test_hooks::set_drives_root(host_root());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().os_error, win_error::invalid_name);
}

}  // namespace
}  // namespace kestrane::platform

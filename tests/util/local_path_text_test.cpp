/*
 * Checks check_local_path_text, which accepts absolute paths under a drive letter and otherwise
 * reports the first rule a text breaks. It also checks the parts the function keeps. The table's
 * groups follow the order in which the rules are checked: absolute form, UTF-8, alias parts,
 * prefix, names the file system changes, then device names. Each case is also run through
 * is_absolute_path.
 */
#include "util/local_path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result_code.h"

namespace kestrane::util {
namespace {

// Reduces a check to its result code text, "OK" on success, so the table can compare strings.
std::string outcome(std::string_view path) { return test_support::code_of(check_local_path_text(path)); }

TEST(LocalPathText, RulesInOrder) {
  struct Case {
    std::string path;
    const char* expected;
  };
  // \\server\share\..\x is refused as an alias, not as a share path, because alias parts are
  // checked before the prefix. C:\a\...\b passes the alias test but fails the trailing full stop
  // rule. "<", ">", "|" and a quote are accepted, while "?" and "*" are not. Device stems match
  // whatever their case, so "con .txt", whose stem keeps the space, and ".con", whose stem is
  // empty, still pass.
  const Case cases[] = {
      {"C:\\", "OK"},
      {"C:\\a\\b", "OK"},
      {"z:\\a", "OK"},
      {"C:/a/b", "OK"},
      {"C:\\a\\\\b\\", "OK"},  // empty parts are skipped
      {"C:\\a\\.git", "OK"},
      {"C:\\a\\ b", "OK"},
      {"C:\\a\\<b>|\"", "OK"},
      {"C:\\a\\\xC3\xA9t\xC3\xA9", "OK"},
      // absolute
      {"C:", "ABSOLUTE_PATH_REQUIRED"},
      {"C:x", "ABSOLUTE_PATH_REQUIRED"},
      {"\\x", "ABSOLUTE_PATH_REQUIRED"},
      {"/x", "ABSOLUTE_PATH_REQUIRED"},
      {"x\\y", "ABSOLUTE_PATH_REQUIRED"},
      {"", "ABSOLUTE_PATH_REQUIRED"},
      {"\\\\server", "ABSOLUTE_PATH_REQUIRED"},
      {"1:\\x", "ABSOLUTE_PATH_REQUIRED"},
      {"..\\C:\\x", "ABSOLUTE_PATH_REQUIRED"},
      // Unicode: an unpaired surrogate, a stray byte, an overlong form
      {"C:\\a\\\xED\xA0\x80", "PATH_UTF8_REQUIRED"},
      {"C:\\a\\\xFF", "PATH_UTF8_REQUIRED"},
      {"C:\\a\\\xC0\xAE", "PATH_UTF8_REQUIRED"},
      {"C:\\a\\\xE2\x82", "PATH_UTF8_REQUIRED"},
      {"C:\\a\\\xF4\x90\x80\x80", "PATH_UTF8_REQUIRED"},
      // alias parts, on the whole text
      {"C:\\a\\.\\b", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\..\\b", "PATH_ALIAS_REFUSED"},
      {"C:/a/./b", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\.", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\..", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\...\\b", "PATH_ALIAS_REFUSED"},  // then the trailing full stop
      {"\\\\.\\C:\\x", "PATH_ALIAS_REFUSED"},
      {"//./C:/x", "PATH_ALIAS_REFUSED"},
      {"\\\\server\\share\\..\\x", "PATH_ALIAS_REFUSED"},
      // prefixes other than a drive
      {"\\\\server\\share\\x", "LOCAL_DRIVE_PATH_REQUIRED"},
      {"//server/share/x", "LOCAL_DRIVE_PATH_REQUIRED"},
      {"\\\\?\\C:\\x", "LOCAL_DRIVE_PATH_REQUIRED"},
      {"\\\\?\\UNC\\server\\share\\x", "LOCAL_DRIVE_PATH_REQUIRED"},
      {"\\\\?\\Volume{0}\\x", "LOCAL_DRIVE_PATH_REQUIRED"},
      // names the file system trims or redirects
      {"C:\\a\\b.", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\b ", "PATH_ALIAS_REFUSED"},
      {"C:\\a. \\b", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\b:s", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\b::$DATA", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\b?", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\*", "PATH_ALIAS_REFUSED"},
      {std::string("C:\\a\\b\0c", 8), "PATH_ALIAS_REFUSED"},
      // device names, by the stem before the first full stop
      {"C:\\a\\con", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\Con.txt", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\conin$", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\CONOUT$.x.y", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\clock$", "PATH_ALIAS_REFUSED"},
      {"C:\\PRN\\b", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\aux", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\nul.", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\COM1", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\lpt9.log", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\COM\xC2\xB2", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\com\xC2\xB9.txt", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\LPT\xC2\xB3", "PATH_ALIAS_REFUSED"},
      {"C:\\a\\COM0", "OK"},
      {"C:\\a\\COM10", "OK"},
      {"C:\\a\\LPT\xC2\xB4", "OK"},  // superscript four is no port
      {"C:\\a\\console", "OK"},
      {"C:\\a\\con .txt", "OK"},
      {"C:\\a\\.con", "OK"},
      {"C:\\a\\co\xC3\x91", "OK"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.path), c.expected) << c.path;
    // is_absolute_path is true exactly for the cases that get past the first rule, so it agrees
    // with the checker on what counts as absolute.
    EXPECT_EQ(is_absolute_path(c.path), std::string_view(c.expected) != "ABSOLUTE_PATH_REQUIRED") << c.path;
  }
}

TEST(LocalPathText, KeepsTheNamesUnderTheDrive) {
  // Forward slashes, a doubled separator and a trailing separator are all accepted, and names
  // keeps only the non-empty parts. text(n) rebuilds the path with backslashes from the drive and
  // the first n names, and text(0) is the drive root.
  const auto checked = check_local_path_text("D:/data\\\\native/ops/");
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->drive, 'D');
  EXPECT_EQ(checked->names, (std::vector<std::string>{"data", "native", "ops"}));
  EXPECT_EQ(checked->text(0), "D:\\");
  EXPECT_EQ(checked->text(2), "D:\\data\\native");
  EXPECT_EQ(checked->text(3), "D:\\data\\native\\ops");
}

}  // namespace
}  // namespace kestrane::util

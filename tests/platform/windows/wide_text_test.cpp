/*
 * Checks conversion between UTF-8 and wide text and the building of extended-length drive paths,
 * including refusal of malformed input in both directions.
 */
#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrane::platform::windows {
namespace {

// The drive letter comes out in upper case, the parts are joined with backslashes after the
// extended prefix, and no parts gives the drive root with a trailing backslash.
TEST(WideText, DrivePathsTakeTheExtendedForm) {
  struct Case {
    DrivePath path;
    std::wstring wide;
  };
  const std::vector<Case> cases = {
      {{'c', {}}, L"\\\\?\\C:\\"},
      {{'d', {"a"}}, L"\\\\?\\D:\\a"},
      {{'c', {"ProgramData", "Quastrel", "native"}}, L"\\\\?\\C:\\ProgramData\\Quastrel\\native"},
      // Kept as they stand: the extended form neither trims nor reads names.
      {{'z', {"caf\xc3\xa9", "\xf0\x9f\x94\x92"}}, L"\\\\?\\Z:\\caf\u00e9\\\U0001F512"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(wide_path(test_case.path), test_case.wide);
  }
}

TEST(WideText, MalformedTextIsRefused) {
  // One malformed part makes the whole path none, and no partial path is returned.
  EXPECT_EQ(wide_path(DrivePath{'c', {"ok", "\xc3"}}), std::nullopt);
  EXPECT_EQ(wide_from_utf8("\xed\xa0\x80"), std::nullopt);  // a surrogate written as UTF-8
  // An unpaired surrogate is refused, whether it stands alone or comes before other text.
  EXPECT_EQ(utf8_from_wide(std::wstring(1, static_cast<wchar_t>(0xd800))), std::nullopt);
  EXPECT_EQ(utf8_from_wide(std::wstring(1, static_cast<wchar_t>(0xdc00)) + L"a"), std::nullopt);
}

TEST(WideText, RoundTripsEveryPlane) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x92";
  const auto wide = wide_from_utf8(text);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->size(), 5u);  // the last character takes a surrogate pair
  EXPECT_EQ(utf8_from_wide(*wide), text);
  // Empty input converts to an empty string, not to none.
  EXPECT_EQ(wide_from_utf8(""), std::wstring());
}

}  // namespace
}  // namespace kestrane::platform::windows

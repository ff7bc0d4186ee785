#include "platform/windows/argument_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/utf8.h"

namespace kestrane::platform::windows {
namespace {

TEST(ArgumentText, WellFormedArgumentsBecomeTheirUtf8) {
  EXPECT_EQ(argument_text(L""), "");
  EXPECT_EQ(argument_text(L"--manifest"), "--manifest");
  EXPECT_EQ(argument_text(L"C:\\D\u00e4ten\\\u043c \u20ac \U0001F4E6.json"),
            "C:\\D\xc3\xa4ten\\\xd0\xbc \xe2\x82\xac \xf0\x9f\x93\xa6.json");
}

TEST(ArgumentText, UnpairedSurrogatesStayAsBytesNoUtf8CheckAccepts) {
  struct Case {
    std::wstring argument;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::wstring{L'a', wchar_t(0xD800)}, "a\xed\xa0\x80"},
      {std::wstring{wchar_t(0xDFFF), L'b'},
       "\xed\xbf\xbf"
       "b"},
      // A low before its high is two unpaired ones, not a pair.
      {std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "\xed\xb0\x80\xed\xa0\x80"},
      // The well-formed text around them, a pair included, is kept as it is.
      {std::wstring{L'\u00e4', wchar_t(0xDBFF), wchar_t(0xD83D), wchar_t(0xDCE6), L'z'},
       "\xc3\xa4\xed\xaf\xbf\xf0\x9f\x93\xa6z"},
  };
  for (const Case& c : cases) {
    const std::string text = argument_text(c.argument);
    EXPECT_EQ(text, c.text);
    EXPECT_FALSE(util::is_valid_utf8(text)) << c.text;
  }
}

}  // namespace
}  // namespace kestrane::platform::windows

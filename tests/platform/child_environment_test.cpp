#include "platform/posix/child_environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows_numbers.h"
#include "support/result_code.h"

namespace kestrane::platform {
namespace {

constexpr const char* kMappedUnder = "/srv/drives";

// The search path reaches the child as PATH, whatever the letter case it came
// in, and once: Windows reads the first spelling, so a later one, which a
// shell would read instead, never reaches the child. Every other variable
// but those by which glibc loads passes as given, in its place.
TEST(ChildEnvironment, GivesTheFirstSearchPathInAnyLetterCaseAsPathAlone) {
  struct Case {
    const char* what;
    std::vector<std::string> given;
    std::vector<std::string> child;
  };
  const std::vector<Case> cases = {
      {"PATH", {"A=1", "PATH=C:\\Windows\\System32", "B=2"}, {"A=1", "PATH=/srv/drives/c/Windows/System32", "B=2"}},
      {"Path alone", {"Path=C:\\Windows\\System32"}, {"PATH=/srv/drives/c/Windows/System32"}},
      {"path alone", {"path=C:\\a;D:\\b"}, {"PATH=/srv/drives/c/a:/srv/drives/d/b"}},
      {"the host's own under another spelling", {"pATh=/usr/bin:/bin"}, {"PATH=/usr/bin:/bin"}},
      {"a later spelling left out", {"Path=C:\\a", "A=1", "PATH=/usr/bin"}, {"PATH=/srv/drives/c/a", "A=1"}},
      {"a later PATH left out", {"PATH=C:\\a", "PATH=."}, {"PATH=/srv/drives/c/a"}},
      {"a later one that could not be read left out", {"PATH=/usr/bin", "path=C:Windows"}, {"PATH=/usr/bin"}},
      {"no search path", {"A=1", "PATHEXT=.EXE", "XPATH=x", "PAT=y"}, {"A=1", "PATHEXT=.EXE", "XPATH=x", "PAT=y"}},
      {"a name without a value is no variable", {"Path", "path=C:\\a"}, {"Path", "PATH=/srv/drives/c/a"}},
      {"the loader's own dropped in any place",
       {"LD_PRELOAD=./x.so", "path=C:\\a", "GCONV_PATH=.", "ld_preload=kept"},
       {"PATH=/srv/drives/c/a", "ld_preload=kept"}},
  };
  for (const Case& c : cases) {
    const auto child = posix::child_environment(c.given, kMappedUnder);
    ASSERT_TRUE(child) << c.what << ": " << test_support::code_of(child);
    EXPECT_EQ(*child, c.child) << c.what;
  }
}

// A first search path, in any letter case, that looks like a Windows one yet
// names no drive folder refuses the start; so does a Windows one with no
// drives root to map under.
TEST(ChildEnvironment, RefusesASearchPathThatLooksLikeAWindowsOneButNamesNoDriveFolder) {
  for (const char* name : {"PATH", "Path", "path"}) {
    for (const char* search_path : {"C:\\Windows\\..\\System32", "\\\\?\\C:\\Windows\\System32", "C:Windows",
                                    "C:\\Windows\\System32.", "C:\\Windows\\System32;bin"}) {
      const auto child =
          posix::child_environment({std::string(name) + "=" + search_path, "PATH=/usr/bin"}, kMappedUnder);
      ASSERT_FALSE(child) << name << "=" << search_path;
      EXPECT_EQ(child.error().os_error, win_error::invalid_name) << name << "=" << search_path;
    }
  }
  const auto unmapped = posix::child_environment({"Path=C:\\Windows\\System32"}, "");
  ASSERT_FALSE(unmapped);
  EXPECT_EQ(unmapped.error().os_error, win_error::invalid_name);
}

}  // namespace
}  // namespace kestrane::platform

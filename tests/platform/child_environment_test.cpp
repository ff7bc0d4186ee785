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

// The search path reaches the child as PATH, and once: the entry named PATH
// exactly wherever it stands, as the host reads it, so a `path` or `Path`
// that bash passes ahead of it never reaches the child; another letter case
// only when there is no PATH, the first such then. Every other variable but
// those by which glibc loads passes as given, in its place.
TEST(ChildEnvironment, GivesPathOrElseTheFirstOtherSpellingAsPathAlone) {
  struct Case {
    const char* what;
    std::vector<std::string> given;
    std::vector<std::string> child;
  };
  const std::vector<Case> cases = {
      {"PATH alone",
       {"A=1", "PATH=C:\\Windows\\System32", "B=2"},
       {"A=1", "PATH=/srv/drives/c/Windows/System32", "B=2"}},
      {"PATH after path", {"path=.", "A=1", "PATH=/usr/bin:/bin"}, {"A=1", "PATH=/usr/bin:/bin"}},
      {"PATH after Path", {"Path=C:\\a", "A=1", "PATH=C:\\b"}, {"A=1", "PATH=/srv/drives/c/b"}},
      {"PATH after path and Path, as bash passes them",
       {"path=.", "Path=", "PATH=/usr/bin:/bin"},
       {"PATH=/usr/bin:/bin"}},
      {"PATH before another spelling", {"PATH=/usr/bin", "A=1", "path=."}, {"PATH=/usr/bin", "A=1"}},
      {"a later PATH left out", {"PATH=C:\\a", "PATH=."}, {"PATH=/srv/drives/c/a"}},
      {"Path alone", {"A=1", "Path=C:\\Windows\\System32"}, {"A=1", "PATH=/srv/drives/c/Windows/System32"}},
      {"path alone", {"path=C:\\a;D:\\b"}, {"PATH=/srv/drives/c/a:/srv/drives/d/b"}},
      {"the host's own under another spelling alone", {"pATh=/usr/bin:/bin"}, {"PATH=/usr/bin:/bin"}},
      {"two other spellings and no PATH: the first",
       {"Path=C:\\a", "A=1", "path=/usr/bin"},
       {"PATH=/srv/drives/c/a", "A=1"}},
      {"spellings that could not be read left out beside PATH",
       {"path=C:Windows", "PATH=/usr/bin", "Path=\\\\?\\C:\\x"},
       {"PATH=/usr/bin"}},
      {"no search path", {"A=1", "PATHEXT=.EXE", "XPATH=x", "PAT=y"}, {"A=1", "PATHEXT=.EXE", "XPATH=x", "PAT=y"}},
      {"a name without a value is no variable",
       {"PATH", "Path", "path=C:\\a"},
       {"PATH", "Path", "PATH=/srv/drives/c/a"}},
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

// The search path chosen (PATH, however a spelling before it reads, or the
// first other spelling when there is no PATH) looks like a Windows one yet
// names no drive folder: the start is refused; so is a Windows one with no
// drives root to map under.
TEST(ChildEnvironment, RefusesAChosenSearchPathThatLooksLikeAWindowsOneButNamesNoDriveFolder) {
  for (const std::string search_path : {"C:\\Windows\\..\\System32", "\\\\?\\C:\\Windows\\System32", "C:Windows",
                                        "C:\\Windows\\System32.", "C:\\Windows\\System32;bin"}) {
    for (const std::vector<std::string>& given : {std::vector<std::string>{"PATH=" + search_path},
                                                  {"path=/usr/bin", "PATH=" + search_path},
                                                  {"Path=" + search_path, "pATH=/usr/bin"}}) {
      const auto child = posix::child_environment(given, kMappedUnder);
      ASSERT_FALSE(child) << ::testing::PrintToString(given);
      EXPECT_EQ(child.error().os_error, win_error::invalid_name) << ::testing::PrintToString(given);
    }
  }
  const auto unmapped = posix::child_environment({"Path=C:\\Windows\\System32"}, "");
  ASSERT_FALSE(unmapped);
  EXPECT_EQ(unmapped.error().os_error, win_error::invalid_name);
}

}  // namespace
}  // namespace kestrane::platform

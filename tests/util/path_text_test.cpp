/*
 * Checks the text helpers that join two paths, take a parent and take a final name, working on the
 * text alone without resolving "..".
 */
#include "util/path_text.h"

#include <gtest/gtest.h>

namespace kestrane::util {
namespace {

TEST(PathText, JoinsWithOneBackslash) {
  EXPECT_EQ(join_path("C:\\logs\\a", "events.log"), "C:\\logs\\a\\events.log");
  EXPECT_EQ(join_path("C:\\", "ledger"), "C:\\ledger");
}

TEST(PathText, ParentOfEachKindOfPath) {
  const struct {
    const char* path;
    std::optional<std::string> parent;
  } cases[] = {
      {"", std::nullopt},
      {"C:", std::nullopt},
      {"C:\\", std::nullopt},
      {"c:/", std::nullopt},
      {"C:\\logs", "C:\\"},
      {"C:\\logs\\a", "C:\\logs"},
      {"C:\\logs\\a\\", "C:\\logs"},
      {"C:/logs/a", "C:/logs"},
      {"C:\\\\logs", "C:\\"},
      {"logs", ""},
  };
  // An empty text, a bare drive and a drive root have no parent. Trailing and doubled separators
  // are skipped, and a lone relative name has the empty text as its parent.
  for (const auto& c : cases) EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
}

TEST(PathText, FinalNameIgnoresTrailingSeparators) {
  EXPECT_EQ(final_name("C:\\logs\\ledger"), "ledger");
  EXPECT_EQ(final_name("C:\\logs\\ledger\\"), "ledger");
  EXPECT_EQ(final_name("C:/logs/.."), "..");
  EXPECT_EQ(final_name("C:\\ledger"), "ledger");
}

}  // namespace
}  // namespace kestrane::util

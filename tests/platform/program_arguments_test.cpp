/*
 * Checks that program_arguments drops argv[0] and returns the rest unchanged as byte strings,
 * including non-UTF-8 and empty ones, and gives an empty list when argc is 1 or 0.
 */
#include "platform/program_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrane::platform {
namespace {

TEST(ProgramArguments, ArePosixArgvAfterTheNameByteForByte) {
  // Bytes that are not UTF-8 pass too: the programs' own rules refuse them.
  std::string name = "kestrane-owner";
  std::string manifest = "/d/m\xc3\xa4nifest \xf0\x9f\x93\xa6.json";
  std::string not_utf8 = "\xff\xed\xa0\x80";
  std::string empty;
  std::vector<char*> argv = {name.data(), manifest.data(), not_utf8.data(), empty.data(), nullptr};
  // argc 4 counts the name and three arguments; the trailing null pointer is not counted.
  const auto arguments = program_arguments(4, argv.data());
  ASSERT_TRUE(arguments);
  EXPECT_EQ(*arguments, (std::vector<std::string>{manifest, not_utf8, empty}));

  EXPECT_EQ(program_arguments(1, argv.data()).value(), std::vector<std::string>{});
  char* nameless[] = {nullptr};
  EXPECT_EQ(program_arguments(0, nameless).value(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrane::platform

#include "util/json_string_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kestrane::util {
namespace {

// A byte that ends a run, put at every place of texts longer than two blocks
// of sixteen, so that it falls in each byte of a block, of the word after the
// blocks and of the tail after that.
TEST(StringRun, EndsAtTheFirstByteThatEndsItWhereverItStands) {
  struct Case {
    std::uint8_t byte;
    bool ends_escape_run;
    bool ends_ascii_run;
  };
  const Case cases[] = {
      {0x00, true, true},   {0x1f, true, true},   {'"', true, true},   {'\\', true, true},
      {0x20, false, false}, {0x7f, false, false}, {0x80, false, true}, {0xff, false, true},
  };
  for (const Case& c : cases) {
    for (std::size_t length = 0; length <= 43; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(c.byte);
        SCOPED_TRACE(std::to_string(c.byte) + " at " + std::to_string(at) + " of " + std::to_string(length));
        EXPECT_EQ(string_run_length(as_bytes(text), StringRunEnd::at_escape), c.ends_escape_run ? at : length);
        EXPECT_EQ(string_run_length(as_bytes(text), StringRunEnd::at_escape_or_non_ascii),
                  c.ends_ascii_run ? at : length);
      }
    }
  }
}

}  // namespace
}  // namespace kestrane::util

/*
 * Tests that LineFramer splits a byte stream into newline-ended lines the same way however the
 * stream is cut into reads. The caller feeds bytes with take_read, calls frame until it reports no
 * complete line, and only then feeds the next read; at end of input finish_at_eof reports whether
 * a partial line is left. frame fails once a line would exceed kMaxCommandLineBytes.
 */
#include "worker/line_framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/result_code.h"

namespace kestrane::worker {
namespace {

// Frames `input` handed over in reads of `read_size` bytes, as the reader
// hands them: the next read only once nothing is pending. Every line, then
// how the input ended.
std::vector<std::string> frame_in_reads(const std::string& input, std::size_t read_size) {
  LineFramer framer;
  std::vector<std::string> outcomes;
  std::size_t offset = 0;
  for (;;) {
    // frame yields an error, a complete line without its newline, or no line when more input is
    // needed.
    const auto framed = framer.frame();
    if (!framed) {
      outcomes.push_back(test_support::code_of(framed));
      return outcomes;
    }
    if (framed->has_value()) {
      outcomes.emplace_back((*framed)->begin(), (*framed)->end());
      continue;
    }
    if (offset == input.size()) {
      const auto end = framer.finish_at_eof();
      outcomes.push_back(end ? "EOF" : test_support::code_of(end));
      return outcomes;
    }
    const std::size_t size = std::min(read_size, input.size() - offset);
    framer.take_read(util::as_bytes(std::string_view(input).substr(offset, size)));
    offset += size;
  }
}

TEST(LineFramer, TheSizeOfTheReadsChangesNothing) {
  const std::string longest(kMaxCommandLineBytes, 'x');
  const std::vector<std::string> inputs = {"ab\ncd\n", "ab\nc", "ab\n\n", "a\r\n", longest + "\nz\n", longest + "yz\n"};
  for (const auto& input : inputs) {
    const auto whole = frame_in_reads(input, kMaxStdinReadBytes);
    for (const std::size_t read_size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4095}}) {
      EXPECT_EQ(frame_in_reads(input, read_size), whole) << input.size() << " bytes in reads of " << read_size;
    }
  }
  // A line of exactly kMaxCommandLineBytes, even when built from reads of 7 bytes, is still
  // returned whole.
  EXPECT_EQ(frame_in_reads(longest + "\nz\n", 7), (std::vector<std::string>{longest, "z", "EOF"}));
  // Two bytes past the bound fail before any line is returned, and the helper stops at the error,
  // so no EOF follows.
  EXPECT_EQ(frame_in_reads(longest + "yz\n", 7), std::vector<std::string>{"COMMAND_LINE_BOUND"});
}

TEST(LineFramer, BytesAfterALineStayPendingForTheNextCall) {
  LineFramer framer;
  framer.take_read(util::as_bytes("a\nb"));
  const auto first = framer.frame();
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, util::Bytes{'a'});
  EXPECT_TRUE(framer.has_pending());
  EXPECT_EQ(test_support::code_of(framer.frame()), "OK");  // "b" begins a line, which is not complete
  EXPECT_FALSE(framer.has_pending());
  // The unterminated "b" is refused at end of input rather than returned as a last line.
  EXPECT_EQ(test_support::code_of(framer.finish_at_eof()), "PARTIAL_LINE_AT_EOF");
}

}  // namespace
}  // namespace kestrane::worker

/*
 * Tests the stdin line reader by filling a test pipe with bytes and calling read_command_line
 * until it refuses or reaches end of input. Each outcome becomes one text so a whole run compares
 * as one vector. Fault hooks count every peek and read on the pipe, run scripted actions before a
 * chosen call, or fail it with a Windows error number. A driven clock and a ScriptedDeadline
 * record when the reader looks at the pipe and watches the session. Faults are reset before each
 * test and both hooks after, and looping tests reset them per case too.
 */
#include "worker/stdin_line_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "guards/stdin_pipe.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/standard_input.h"
#include "platform/windows_numbers.h"
#include "scripted_deadline.h"
#include "worker/codes.h"

namespace kestrane::worker {
namespace {

using namespace std::chrono_literals;
using platform::FaultKind;
using platform::test_hooks::StandardInputPipe;
namespace faults = platform::faults;
namespace clock_hooks = platform::test_hooks;

// Driven clock time the deadline cases measure from, so peek times compare exactly.
constexpr auto kStart = 1h;

// One call's outcome as text: "line:" and the line, "EOF", or the refusal as
// the error line would carry it.
std::string outcome_of(const util::Result<CommandLine>& read) {
  // A refusal becomes its error-line text, such as "CR_LINE_FORBIDDEN" or
  // "STDIN_PEEK_NATIVE_ERROR_5".
  if (!read) return read_error_text(read.error());
  if (!read->has_value()) return "EOF";
  return "line:" + std::string((*read)->begin(), (*read)->end());
}

// Reads until the reader ends: every line, then how it ended.
std::vector<std::string> read_to_end(StdinLineReader& reader, DeadlineWatch* session = nullptr) {
  std::vector<std::string> outcomes;
  for (;;) {
    const auto read = read_command_line(reader, session);
    outcomes.push_back(outcome_of(read));
    // The final outcome is kept, so a clean stream ends with "EOF" and a faulty one with its
    // refusal.
    if (!read || !read->has_value()) return outcomes;
  }
}

// value() is taken unchecked, so the guard must already see standard input as a byte pipe.
StdinLineReader reader_of_standard_input() { return StdinLineReader(guards::require_stdin_byte_pipe().value()); }

class StdinLineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { faults::reset(); }
  void TearDown() override {
    clock_hooks::release_clock();
    faults::reset();
  }

  // Pipe for tests that need one; looping tests build a fresh one per case.
  StandardInputPipe input_;
};

struct FramingCase {
  const char* name;
  std::string input;
  std::vector<std::string> outcomes;
};

// A refusal ends reading, so "a\n\nb\n" never yields b. The case "\n\r" shows the empty line is
// refused before the CR is seen. With a CR at byte kMaxCommandLineBytes + 1, the CR refusal wins
// over the bound.
TEST_F(StdinLineReaderTest, FramesLinesAndRefusesTheFirstFaultyByte) {
  const std::string longest(kMaxCommandLineBytes, 'x');
  const std::vector<FramingCase> cases = {
      {"nothing at all", "", {"EOF"}},
      {"two lines", "a\nbc\n", {"line:a", "line:bc", "EOF"}},
      {"any byte but CR and LF",
       std::string("\0\x7f\xff{\"m\"}\n", 9),
       {"line:" + std::string("\0\x7f\xff{\"m\"}", 8), "EOF"}},
      {"a lone line feed", "\n", {"EMPTY_COMMAND_LINE"}},
      {"an empty line after a line", "a\n\nb\n", {"line:a", "EMPTY_COMMAND_LINE"}},
      {"CR LF", "a\r\n", {"CR_LINE_FORBIDDEN"}},
      {"CR inside a line", "a\nb\rc\n", {"line:a", "CR_LINE_FORBIDDEN"}},
      {"CR alone at the end", "\r", {"CR_LINE_FORBIDDEN"}},
      {"the empty line comes first", "\n\r", {"EMPTY_COMMAND_LINE"}},
      {"a partial line", "abc", {"PARTIAL_LINE_AT_EOF"}},
      {"a partial line after a line", "a\nbc", {"line:a", "PARTIAL_LINE_AT_EOF"}},
      {"the longest line", longest + "\n", {"line:" + longest, "EOF"}},
      {"one byte more", longest + "y\n", {"COMMAND_LINE_BOUND"}},
      {"CR where the bound would be passed", longest + "\r", {"CR_LINE_FORBIDDEN"}},
      {"the longest line, cut off", longest, {"PARTIAL_LINE_AT_EOF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandardInputPipe input;
    input.write(util::as_bytes(c.input));
    // Closing the writing end lets the reader see end of input instead of waiting for more bytes.
    input.close_writing_end();
    auto reader = reader_of_standard_input();
    EXPECT_EQ(read_to_end(reader), c.outcomes);
  }
}

TEST_F(StdinLineReaderTest, BytesArrivingInPiecesMakeTheSameLines) {
  // Each piece comes just before the reader looks at the pipe again.
  const std::vector<std::string> pieces = {"a", "b\nc", "d\n\n"};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Piece i is written just before peek i + 1, and the fourth peek finds the writing end closed.
    // So "ab" spans two peeks and the reader must keep partial bytes between them.
    faults::before_call(FaultKind::stdin_peek, i + 1,
                        [this, piece = pieces[i]] { input_.write(util::as_bytes(piece)); });
  }
  faults::before_call(FaultKind::stdin_peek, pieces.size() + 1, [this] { input_.close_writing_end(); });
  auto reader = reader_of_standard_input();
  EXPECT_EQ(read_to_end(reader), (std::vector<std::string>{"line:ab", "line:cd", "EMPTY_COMMAND_LINE"}));
}

TEST_F(StdinLineReaderTest, LinesAlreadyReadAreReturnedWithoutTouchingThePipe) {
  input_.write(util::as_bytes("a\nb\n"));
  auto reader = reader_of_standard_input();
  EXPECT_EQ(outcome_of(read_command_line(reader, nullptr)), "line:a");
  // These counts are taken after the first line. The second line must come from bytes already
  // buffered, with no new peek or read.
  const auto peeks = faults::calls(FaultKind::stdin_peek);
  const auto reads = faults::calls(FaultKind::stdin_read);
  EXPECT_EQ(outcome_of(read_command_line(reader, nullptr)), "line:b");
  EXPECT_EQ(faults::calls(FaultKind::stdin_peek), peeks);
  EXPECT_EQ(faults::calls(FaultKind::stdin_read), reads);
}

TEST_F(StdinLineReaderTest, ReadsAtMostFourKilobytesAtATime) {
  const std::string line(10'000, 'x');
  input_.write(util::as_bytes(line + "\n"));
  auto reader = reader_of_standard_input();
  EXPECT_EQ(outcome_of(read_command_line(reader, nullptr)), "line:" + line);
  // The 10,001 bytes, line plus line feed, take three reads of at most 4,096.
  EXPECT_EQ(faults::calls(FaultKind::stdin_read), 3u);  // 4,096 + 4,096 + 1,809
}

TEST_F(StdinLineReaderTest, APeekThatFailsEndsTheInputOrIsANativeError) {
  struct Case {
    std::uint32_t error;
    const char* outcome;
  };
  const Case cases[] = {
      {platform::win_error::broken_pipe, "PARTIAL_LINE_AT_EOF"},
      {platform::win_error::no_data, "PARTIAL_LINE_AT_EOF"},
      {platform::win_error::pipe_not_connected, "PARTIAL_LINE_AT_EOF"},
      {platform::win_error::access_denied, "STDIN_PEEK_NATIVE_ERROR_5"},
      {0xFFFFFFFFu, "STDIN_PEEK_NATIVE_ERROR_-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    faults::reset();
    StandardInputPipe input;
    input.write(util::as_bytes("ab"));
    // The first peek finds "ab" and it is read, so the failure hits with bytes pending. Broken
    // pipe, no data and not connected count as end of input, making "ab" a partial line. Other
    // errors are carried as the native number, and 0xFFFFFFFF shows as -1.
    faults::fail_call(FaultKind::stdin_peek, 2, c.error);  // once "ab" is read
    auto reader = reader_of_standard_input();
    EXPECT_EQ(read_to_end(reader), std::vector<std::string>{c.outcome});
  }
  faults::reset();
  // A broken pipe on the very first peek, before any byte, is a clean end of input.
  faults::fail_call(FaultKind::stdin_peek, 1, platform::win_error::broken_pipe);
  auto reader = reader_of_standard_input();
  EXPECT_EQ(read_to_end(reader), std::vector<std::string>{"EOF"});
}

TEST_F(StdinLineReaderTest, AReadThatFailsIsANativeError) {
  input_.write(util::as_bytes("a\n"));
  faults::fail_call(FaultKind::stdin_read, 1, platform::win_error::io_device);
  auto reader = reader_of_standard_input();
  const auto read = read_command_line(reader, nullptr);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), util::ErrorCode(codes::STDIN_READ_NATIVE_ERROR_, platform::win_error::io_device));
  EXPECT_EQ(read_error_text(read.error()), "STDIN_READ_NATIVE_ERROR_1117");
}

TEST_F(StdinLineReaderTest, WaitsInSlicesThatADeadlineShortensAndWatchesTheSessionBetweenThem) {
  struct Case {
    const char* name;
    std::optional<std::chrono::nanoseconds> deadline;  // none: no session
    std::vector<std::chrono::nanoseconds> peeks;       // the clock at each look at the pipe
    std::optional<std::chrono::nanoseconds> fired;
  };
  // With no session the pipe is looked at every 10 ms; with a far deadline, every 5 ms. A deadline
  // at 28 ms gives a 3 ms first sleep, so the reserve begins 25 ms before the deadline.
  const Case cases[] = {
      {"no session", std::nullopt, {kStart, kStart + 10ms, kStart + 20ms}, std::nullopt},
      {"a far deadline", kStart + 1s, {kStart, kStart + 5ms, kStart + 10ms}, std::nullopt},
      // 3 ms before the reserve: one 3 ms sleep, then the watch expires the
      // session, which leaves no deadline to shorten the next sleep.
      {"3 ms before the reserve", kStart + 28ms, {kStart, kStart + 3ms, kStart + 13ms}, kStart + 3ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    faults::reset();
    clock_hooks::drive_clock(kStart);
    StandardInputPipe input;
    std::vector<std::chrono::nanoseconds> peeks;
    for (std::uint64_t n = 1; n <= 3; ++n) {
      faults::before_call(FaultKind::stdin_peek, n, [&, n] {
        peeks.push_back(platform::monotonic_now());
        // The line arrives only at the third look, so exactly three peek times are recorded.
        if (n == 3) input.write(util::as_bytes("go\n"));
      });
    }
    std::optional<ScriptedDeadline> session;
    // A null session means no watching and no shortened slices.
    if (c.deadline) session.emplace(kStart, *c.deadline);
    auto reader = reader_of_standard_input();
    EXPECT_EQ(outcome_of(read_command_line(reader, session ? &*session : nullptr)), "line:go");
    EXPECT_EQ(peeks, c.peeks);
    if (session) {
      // One watch before each look, and one more before the bytes read are framed.
      auto watched = c.peeks;
      // The last watch repeats the last peek time because the clock moves only while the reader
      // sleeps.
      watched.push_back(c.peeks.back());
      EXPECT_EQ(session->watched_at, watched);
      EXPECT_EQ(session->fired_at, c.fired);
    }
  }
}

}  // namespace
}  // namespace kestrane::worker

/*
 * Reads one framed command line per call from standard input without blocking. Each pass first
 * asks the framer for a line it already holds. If it has none, the pass peeks at how many bytes
 * are waiting and reads only those, at most kMaxStdinReadBytes. With nothing waiting it sleeps a
 * short slice and loops, so the session's watchdog runs again on every pass.
 */
#include "worker/stdin_line_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"
#include "platform/windows_numbers.h"
#include "worker/codes.h"

namespace kestrane::worker {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kIdlePoll = 10ms;
constexpr std::chrono::nanoseconds kLongestPollWithDeadline = 5ms;

// The Windows error number a failed seam call carries.
std::uint32_t native_number(const util::ErrorCode& error) {
  // A failure with no OS number falls back to general_failure, so every native error text still
  // ends in a number.
  return error.os_error.value_or(platform::win_error::general_failure);
}

// Whether a failed peek means that the writing end has gone.
bool input_has_ended(std::uint32_t windows_error) {
  return windows_error == platform::win_error::broken_pipe || windows_error == platform::win_error::no_data ||
         windows_error == platform::win_error::pipe_not_connected;
}

// No session gives 10 ms. With a session, the sleep is its time before the reserve, capped at 5
// ms: 3 ms left sleeps 3 ms, and 40 ms left sleeps 5 ms.
std::chrono::nanoseconds idle_sleep(const std::optional<std::chrono::nanoseconds>& before_reserve) {
  if (!before_reserve) return kIdlePoll;
  return std::min(*before_reserve, kLongestPollWithDeadline);
}

}  // namespace

util::Result<CommandLine> read_command_line(StdinLineReader& reader, DeadlineWatch* session) {
  for (;;) {
    const auto before_reserve = watch_session_deadline(session);
    auto framed = reader.framer_.frame();
    // Both a framing error and a complete line are returned here. Only an empty optional, meaning
    // no full line yet, falls through to read more.
    if (!framed || framed->has_value()) return framed;

    const auto available = platform::standard_input_available(reader.input_);
    if (!available) {
      const std::uint32_t number = native_number(available.error());
      if (input_has_ended(number)) return reader.framer_.finish_at_eof();
      return util::ErrorCode(codes::STDIN_PEEK_NATIVE_ERROR_, number);
    }
    if (*available == 0) {
      platform::sleep_for(idle_sleep(before_reserve));
      continue;
    }

    const std::size_t asked = std::min<std::size_t>(*available, kMaxStdinReadBytes);
    util::Bytes buffer(asked);
    const auto count = platform::read_standard_input(reader.input_, buffer);
    if (!count) return util::ErrorCode(codes::STDIN_READ_NATIVE_ERROR_, native_number(count.error()));
    if (*count == 0) return reader.framer_.finish_at_eof();
    if (*count > asked) return codes::STDIN_READ_COUNT_INVALID;
    buffer.resize(*count);
    reader.framer_.take_read(buffer);
  }
}

std::string read_error_text(const util::ErrorCode& error) {
  std::string text(error.code.text());
  if (error.code == codes::STDIN_PEEK_NATIVE_ERROR_ || error.code == codes::STDIN_READ_NATIVE_ERROR_) {
    // The signed cast prints numbers at or above 2^31 as negative: 0x80004005 prints as
    // -2147467259.
    text += std::to_string(static_cast<std::int32_t>(native_number(error)));
  }
  return text;
}

}  // namespace kestrane::worker

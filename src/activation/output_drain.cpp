/*
 * Reads a child's pipe through a fixed 64 KiB buffer and appends at most kept_bound_ bytes of it
 * to kept_, dropping the rest. take_waiting reads only what the pipe already holds, and
 * take_to_end blocks until a read returns zero bytes. Both read through take_once.
 */
#include "activation/output_drain.h"

#include <span>

#include "platform/child_program.h"
#include "platform/windows_numbers.h"

namespace kestrane::activation {
namespace {

constexpr std::size_t kTakenPerPoll = std::size_t{1024} * 1024;

}  // namespace

util::Result<std::size_t> OutputDrain::take_waiting() {
  std::size_t taken = 0;
  // Each read is at most 64 KiB and the loop tests the total before reading, so one call can take
  // up to 1 MiB plus just under 64 KiB.
  while (!ended_ && taken < kTakenPerPoll) {
    const auto waiting = platform::pipe_available(pipe_);
    if (!waiting) {
      // A broken pipe here means the writer has closed and nothing is left, so it marks the end;
      // any other error is passed up.
      if (waiting.error().os_error != platform::win_error::broken_pipe) return waiting.error();
      ended_ = true;
      break;
    }
    if (*waiting == 0) break;
    const auto count = take_once(*waiting);
    if (!count) return count.error();
    taken += *count;
  }
  return taken;
}

util::Result<void> OutputDrain::take_to_end() {
  while (!ended_) {
    const auto taken = take_once(buffer_.size());
    if (!taken) return taken.error();
    if (*taken == 0) ended_ = true;
  }
  return {};
}

util::Result<std::size_t> OutputDrain::take_once(std::size_t at_most) {
  const std::size_t size = at_most < buffer_.size() ? at_most : buffer_.size();
  const auto count = platform::read(pipe_, std::span<std::uint8_t>(buffer_.data(), size));
  if (!count) return count.error();
  // keep never exceeds room, so kept_ never grows past kept_bound_ and room never wraps. For
  // example, with a bound of 4097, 4000 kept and 500 read, 97 are kept, and the full 500 is still
  // reported.
  const std::size_t room = kept_bound_ - kept_.size();
  const std::size_t keep = *count < room ? *count : room;
  kept_.insert(kept_.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(keep));
  return *count;
}

}  // namespace kestrane::activation

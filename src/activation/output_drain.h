#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::activation {

// A child's output as it comes: the first `kept_bound` bytes kept, the rest
// taken from the pipe and dropped, so a child that prints more than the pipe
// holds never blocks on it.
class OutputDrain {
 public:
  OutputDrain(const platform::FileHandle& pipe, std::size_t kept_bound) : pipe_(pipe), kept_bound_(kept_bound) {}

  // Takes what waits in the pipe now, without waiting for more, and at most
  // 1 MiB, so a child that prints without end cannot keep the caller from its
  // clock. Gives the number of bytes taken; notes when the output has ended.
  util::Result<std::size_t> take_waiting();

  // Takes everything up to the end of the output, waiting for it.
  util::Result<void> take_to_end();

  // Whether the writing end has closed and nothing is left to take.
  bool ended() const { return ended_; }
  const util::Bytes& kept() const { return kept_; }

 private:
  util::Result<std::size_t> take_once(std::size_t at_most);

  const platform::FileHandle& pipe_;
  std::size_t kept_bound_;
  bool ended_ = false;
  std::array<std::uint8_t, 65536> buffer_{};
  util::Bytes kept_;
};

}  // namespace kestrane::activation

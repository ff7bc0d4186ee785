#pragma once

#include <cstdint>
#include <optional>

#include "profile/check_frame.h"
#include "profile/frame_kind.h"
#include "profile/profile_table.h"
#include "profile/session_binding.h"
#include "util/error_code.h"
#include "util/result.h"

namespace kestrane::profile {

// The reads a read_refresh operation may make after cpu.
inline constexpr std::uint8_t kMaxReadsPerOperation = 8;

enum class GrammarPhase : std::uint8_t { before_open, opened, initial_done, exchanging, closed };

enum class GrammarCloseStatus : std::uint8_t {
  complete,
  read_incomplete_at_close,
  write_not_executed_at_close,
  write_unconfirmed_at_close,
};

// The close status as it is reported: "COMPLETE", "READ_INCOMPLETE_AT_CLOSE", ...
util::Code close_status_name(GrammarCloseStatus status);

// How far an operation has come along the only two orders its steps may take:
//   read_refresh:  open, initial, cpu, 1 to 8 reads, close
//   single_write:  open, initial, cpu, one write, the read of what it wrote, close
// Every frame after cpu carries the next sequence number, from 1. The state
// only moves forward, and only after a step ended clean: `advance` after an
// exchange, and the session sets the phase itself after an open and a close.
struct GrammarState {
  // The committed write of a single_write operation; its readback must read
  // exactly this point, by this device.
  std::optional<WriteTarget> last_write;
  std::uint8_t frame_sequence = kFirstSequence;  // one past kLastSequence means exhausted
  std::uint8_t read_count = 0;                   // committed reads of a read_refresh operation
  GrammarPhase phase = GrammarPhase::before_open;
  bool single_write = false;
  bool readback_done = false;

  static GrammarState for_operation(OperationClass operation_class);

  // The rules that need only the frame's kind; the gate applies them before
  // it holds the frame against the profile.
  util::Result<void> check_kind(FrameKind kind) const;
  // All rules, the readback's address included, on the frame the profile passed.
  util::Result<void> check(const CheckedFrame& frame) const;
  // After an exchange ended clean: the checked frame's write target and kind.
  void advance(const std::optional<WriteTarget>& write_target, FrameKind kind);
  // The verdict on a close step, taken when it begins.
  GrammarCloseStatus close_status() const;

  friend bool operator==(const GrammarState&, const GrammarState&) = default;

 private:
  util::Result<void> check_exchanging(FrameKind kind) const;
  util::Result<void> check_readback(const CheckedFrame& frame) const;
};

}  // namespace kestrane::profile

#pragma once

#include <cstdint>
#include <optional>

#include "profile/frame_kind.h"
#include "profile/profile_table.h"
#include "util/error_code.h"
#include "util/result.h"

namespace kestrane::profile {

// The reads a read_refresh operation may make after cpu.
inline constexpr std::uint8_t kMaxReadsPerOperation = 8;

// What a checked frame reads: the first point and how many; the device is the
// one of its kind.
struct GrammarRead {
  std::uint32_t start = 0;
  std::uint16_t count = 0;

  friend bool operator==(const GrammarRead&, const GrammarRead&) = default;
};

// What a checked write frame writes; the device is the one of its kind.
struct GrammarWrite {
  FrameKind kind = FrameKind::write_word_D;
  std::uint32_t index = 0;
  std::uint16_t value = 0;

  friend bool operator==(const GrammarWrite&, const GrammarWrite&) = default;
};

// The facts of a frame that passed the profile check which the grammar judges.
struct GrammarFrame {
  FrameKind kind = FrameKind::initial;
  std::optional<GrammarRead> read_scope;     // the reads and the clock read
  std::optional<GrammarWrite> write_target;  // the writes
};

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
  std::optional<GrammarWrite> last_write;
  std::uint8_t frame_sequence = kFirstSequence;  // one past kLastSequence means exhausted
  std::uint8_t read_count = 0;                   // committed reads of a read_refresh operation
  GrammarPhase phase = GrammarPhase::before_open;
  bool single_write = false;
  bool readback_done = false;

  static GrammarState for_operation(bool single_write_operation);

  // The rules that need only the frame's kind; the gate applies them before
  // it holds the frame against the profile.
  util::Result<void> check_kind(FrameKind kind) const;
  // All rules, the readback's address included.
  util::Result<void> check(const GrammarFrame& frame) const;
  // After an exchange of this kind ended clean.
  void advance(FrameKind kind, const std::optional<GrammarWrite>& write_target);
  // The verdict on a close step, taken when it begins.
  GrammarCloseStatus close_status() const;

  friend bool operator==(const GrammarState&, const GrammarState&) = default;

 private:
  util::Result<void> check_exchanging(FrameKind kind) const;
  util::Result<void> check_readback(const GrammarFrame& frame) const;
};

}  // namespace kestrane::profile

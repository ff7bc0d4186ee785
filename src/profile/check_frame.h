#pragma once

// Holds one request frame against the profile entry of the kind its step
// declares, before anything is sent. Pure: no state, no clock, no I/O.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "profile/frame_kind.h"
#include "profile/profile_table.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::profile {

struct ReadScope {
  ProfileDevice device = ProfileDevice::X;
  std::uint32_t start = 0;
  std::uint16_t count = 0;

  friend bool operator==(const ReadScope&, const ReadScope&) = default;
};

struct WriteTarget {
  ProfileDevice device = ProfileDevice::M;
  std::uint32_t index = 0;
  std::uint16_t value = 0;

  friend bool operator==(const WriteTarget&, const WriteTarget&) = default;
};

// A frame that passed the check, with what the grammar, the exchange and the
// receipt need to know of it.
struct CheckedFrame {
  // A private copy; the caller's bytes are not kept.
  util::Bytes frame;
  // The total length of a successful response.
  std::size_t expected_rx_len = 0;
  // Present for the reads (read_X to read_clock).
  std::optional<ReadScope> read_scope;
  // Present for the writes.
  std::optional<WriteTarget> write_target;
  FrameKind kind = FrameKind::initial;
  // False for "initial" only.
  bool sequence_checked = false;
  // 0 for "initial" and "cpu".
  std::uint8_t expected_sequence = 0;
};

// `sequenced` and `expected_sequence` are what the grammar expects: not
// sequenced for "initial", sequenced with 0 for "cpu", and sequenced with the
// grammar's counter (1 to 254) for every later frame. Codes in profile/codes.h,
// in the order the checks run.
util::Result<CheckedFrame> check_frame(FrameKind kind, util::ByteView frame, bool sequenced,
                                       std::uint8_t expected_sequence);

}  // namespace kestrane::profile

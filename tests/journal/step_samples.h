#pragma once

#include <string>

#include "journal/step_request.h"

namespace kestrane::journal::testing {

// A log id of the right form, for envelopes written by hand.
inline const std::string kSampleLogId = "0123456789abcdef0123456789abcdef";

inline const std::string kBindingSha256 = "3f1a9c0b7e2d4c6a8b5f0e1d2c3b4a59687f6e5d4c3b2a190817263544536271";

// A valid exchange step: a read of D0..D2, the first frame after cpu.
inline StepRequest read_step() {
  StepRequest request;
  request.binding_sha256 = kBindingSha256;
  request.operation_id = "op-7";
  request.epoch = 2;
  request.sequence = 4;
  request.io_id = "io-4";
  request.action = StepAction::exchange;
  request.frame_id = "frame-4";
  request.frame_kind = profile::FrameKind::read_D;
  request.full_frame = {87, 1, 1, 0};
  request.expected_rx_len = 59;
  return request;
}

// A valid open step: every optional field absent and no frame.
inline StepRequest open_step() {
  StepRequest request = read_step();
  request.sequence = 1;
  request.io_id = "io-1";
  request.action = StepAction::open;
  request.frame_id.reset();
  request.frame_kind.reset();
  request.full_frame.clear();
  request.expected_rx_len.reset();
  return request;
}

}  // namespace kestrane::journal::testing

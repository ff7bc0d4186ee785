#pragma once

// TEST ONLY: the owner's command protocol as the demo's remote control
// service speaks it: command lines, their answers, and the steps of an
// operation against the fake PLC.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/step_request.h"
#include "profile/session_binding.h"
#include "support/fake_plc/fake_plc_frames.h"
#include "util/json_value.h"

namespace kestrane::test_support {

inline constexpr std::string_view kProtocolSchema = "kestrane-owner-process/2";

// The system clock in Unix seconds, as the programs read it.
std::int64_t now_unix();

std::string text_of(const util::JsonValue& value);
util::JsonValue object_of(std::vector<std::pair<std::string, util::JsonValue>> members);
// A member of an object, null when absent; a text member, empty when absent.
const util::JsonValue& member(const util::JsonValue& value, std::string_view key);
std::string string_member(const util::JsonValue& value, std::string_view key);

// One command line of the protocol.
std::string command_line(std::string_view request_id, std::string_view method, util::JsonValue params);
// The params of execute_step and query_exact for `request` in session `handle`.
util::JsonValue step_params(std::string_view handle, const journal::StepRequest& request);

// The steps of one operation in the order a supervisor sends them.
class Steps {
 public:
  explicit Steps(const profile::SessionBinding& binding) : binding_(binding) {}

  journal::StepRequest open() { return next(journal::StepAction::open); }
  journal::StepRequest close() { return next(journal::StepAction::close); }
  journal::StepRequest exchange(const FakeRequest& frame);
  // The next step of `action`, without a frame.
  journal::StepRequest next(journal::StepAction action);
  // Passes over the next sequence number, as a supervisor that lost a step would.
  void skip_sequence() { ++sequence_; }

 private:
  profile::SessionBinding binding_;
  std::uint64_t sequence_ = 0;
};

// The frames of the demo's operations. Bit M5 is the confirmed write.
inline constexpr FakeRequest kInitialFrame{FakeFrameKind::initial, 0, 0, 0, 0, 0};
inline constexpr FakeRequest kCpuFrame{FakeFrameKind::cpu, 0, 0, 0, 0, 0};
inline constexpr FakeRequest kReadDFrame{FakeFrameKind::read_D, 1, 0, 3, 0, 0};
inline constexpr FakeRequest kWriteM5Frame{FakeFrameKind::write_bit_M, 1, 0, 0, 5, 1};
inline constexpr FakeRequest kReadMFrame{FakeFrameKind::read_M, 2, 0, 16, 0, 0};

}  // namespace kestrane::test_support

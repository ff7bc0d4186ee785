#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "profile/check_frame.h"
#include "support/fake_plc/fake_plc_frames.h"
#include "util/hex.h"

namespace kestrane::exchange {

// The checked frame of a request built as a client builds it, as the step
// gate passes it on.
inline profile::CheckedFrame checked(const test_support::FakeRequest& request) {
  const auto kind = static_cast<profile::FrameKind>(request.kind);
  const bool sequenced = kind != profile::FrameKind::initial;
  auto frame = profile::check_frame(kind, test_support::build_request(request), sequenced, request.sequence);
  if (!frame) ADD_FAILURE() << frame.error();
  return std::move(*frame);
}

// The fake's successful response to `request`, from fresh memory, as hex.
inline std::string success_hex(const test_support::FakeRequest& request) {
  return util::encode_hex_lower(
      test_support::success_response(request, test_support::build_request(request), test_support::FakePlcMemory{}));
}

}  // namespace kestrane::exchange

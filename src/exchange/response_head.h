#pragma once

#include <cstddef>

#include "profile/check_frame.h"
#include "profile/profile_table.h"
#include "util/bytes.h"
#include "util/result.h"

// How a response frame is delimited: its head is read first, and the head
// says how long the whole frame is.
namespace kestrane::exchange {

// The head of the response to a frame of `kind`: the whole 28-byte answer to
// the initial frame, the 21-byte envelope head for every other.
std::size_t response_head_length(profile::FrameKind kind);

// The whole length of the response that begins with `head` (exactly the head
// length), by the response rule of the request's kind, or the fault:
// RX_PREFIX_MISMATCH, RX_SEQUENCE_MISMATCH or RX_LENGTH_OVER_PROFILE_MAX. The
// length never exceeds the request's expected_rx_len.
util::Result<std::size_t> read_response_head(const profile::ResponseRule& rule, const profile::CheckedFrame& request,
                                             util::ByteView head);

}  // namespace kestrane::exchange

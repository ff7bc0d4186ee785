#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "exchange/codes.h"
#include "exchange/response_head.h"
#include "profile/profile_table.h"

// Whatever the PLC sends as a head: the response is either refused with one of
// the three head faults, or announced no shorter than the head and no longer
// than the request's success length, so the receive buffer is never overrun.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  namespace exchange = kestrane::exchange;
  namespace profile = kestrane::profile;
  profile::CheckedFrame request;
  request.kind = static_cast<profile::FrameKind>(data[0] % profile::kFrameKindCount);
  request.sequence_checked = request.kind != profile::FrameKind::initial;
  request.expected_sequence = data[1];
  request.expected_rx_len = exchange::response_head_length(request.kind) + data[2] % 128u;
  const std::size_t head_length = exchange::response_head_length(request.kind);
  const kestrane::util::ByteView rest(data + 3, size - 3);
  const auto head = rest.first(rest.size() < head_length ? rest.size() : head_length);

  const auto whole = exchange::read_response_head(profile::profile_entry(request.kind).response, request, head);
  if (whole) {
    if (*whole > request.expected_rx_len || (head.size() == head_length && *whole < head_length)) std::abort();
  } else {
    const auto code = whole.error().code;
    if (code != exchange::codes::RX_PREFIX_MISMATCH && code != exchange::codes::RX_SEQUENCE_MISMATCH &&
        code != exchange::codes::RX_LENGTH_OVER_PROFILE_MAX) {
      std::abort();
    }
  }
  return 0;
}

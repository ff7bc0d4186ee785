/*
 * Finds a response frame's whole length from its head, by the shape of the request's response
 * rule. read_response_head dispatches on the variant: a fixed response must begin with its prefix
 * and has the rule's fixed length; an envelope response must begin with the marker, match the
 * request's sequence byte when that is checked, and has the envelope length plus a little-endian
 * 16-bit count. Every length is then capped by the request's expected_rx_len.
 */
#include "exchange/response_head.h"

#include <algorithm>
#include <variant>

#include "exchange/codes.h"
#include "util/byte_cursor.h"

namespace kestrane::exchange {
namespace {

namespace head_layout = profile::response_head;

// The size test comes first so std::equal never reads past bytes.
bool begins_with(util::ByteView bytes, util::ByteView prefix) {
  return prefix.size() <= bytes.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

util::Result<std::size_t> within_profile(std::size_t length, const profile::CheckedFrame& request) {
  if (length > request.expected_rx_len) return codes::RX_LENGTH_OVER_PROFILE_MAX;
  return length;
}

util::Result<std::size_t> read_head(const profile::FixedResponse& rule, const profile::CheckedFrame& request,
                                    util::ByteView head) {
  if (!begins_with(head, rule.prefix)) return codes::RX_PREFIX_MISMATCH;
  // Past the prefix, the fixed head's content does not affect the length.
  return within_profile(rule.len, request);
}

util::Result<std::size_t> read_head(const profile::Envelope57Response&, const profile::CheckedFrame& request,
                                    util::ByteView head) {
  const util::ByteCursor cursor(head);
  auto sequence = cursor.window(head_layout::sequence_offset, 1);
  // A window is empty when the head is too short to reach the field.
  auto count = cursor.window(head_layout::count_offset, 2);
  // A head too short to hold the fields is no envelope head either.
  if (!begins_with(head, head_layout::envelope_marker) || !sequence || !count) return codes::RX_PREFIX_MISMATCH;
  if (request.sequence_checked && sequence->read_u8() != request.expected_sequence) {
    return codes::RX_SEQUENCE_MISMATCH;
  }
  // Count bytes 0A 00 give envelope_length + 10; a 16-bit count cannot overflow size_t.
  return within_profile(head_layout::envelope_length + *count->read_u16_le(), request);
}

}  // namespace

std::size_t response_head_length(profile::FrameKind kind) {
  return kind == profile::FrameKind::initial ? head_layout::initial_length : head_layout::envelope_length;
}

util::Result<std::size_t> read_response_head(const profile::ResponseRule& rule, const profile::CheckedFrame& request,
                                             util::ByteView head) {
  return std::visit([&](const auto& shape) { return read_head(shape, request, head); }, rule);
}

}  // namespace kestrane::exchange

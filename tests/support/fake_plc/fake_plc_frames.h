#pragma once

// The PLC's side of the frame protocol, as the fake PLC speaks it: how a
// client's byte stream splits into request frames, which requests it
// understands, and the responses it gives. Written from the protocol's
// description on its own, so that it checks the product instead of echoing it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/fake_plc/fake_plc_memory.h"
#include "util/bytes.h"

namespace kestrane::test_support {

enum class FakeFrameKind : std::uint8_t {
  initial,
  cpu,
  read_X,
  read_Y,
  read_M,
  read_D,
  read_clock,
  write_bit_M,
  write_bit_Y,
  write_word_D,
};

constexpr std::array<std::string_view, 10> json_enum_names(FakeFrameKind /*kind*/) {
  return {"initial", "cpu",        "read_X",      "read_Y",      "read_M",
          "read_D",  "read_clock", "write_bit_M", "write_bit_Y", "write_word_D"};
}

constexpr bool is_fake_write(FakeFrameKind kind) { return kind >= FakeFrameKind::write_bit_M; }

// One request as the fake PLC reads it. `start` and `count` are what a read
// reads (fixed by the frame for X, Y and the clock); `index` and `value` are
// what a write writes. `sequence` is byte 2, 0 for the initial frame.
struct FakeRequest {
  FakeFrameKind kind = FakeFrameKind::initial;
  std::uint8_t sequence = 0;
  std::uint32_t start = 0;
  std::uint16_t count = 0;
  std::uint32_t index = 0;
  std::uint16_t value = 0;
};

// Where the next request ends in what a client has sent so far. The initial
// frame is 4 bytes starting 5a; every other frame starts 57 01 and its 16-bit
// little-endian value at byte 19 counts the bytes after its 21-byte head.
struct RequestBoundary {
  enum class State { need_more, complete, not_a_frame };
  State state = State::need_more;
  std::size_t length = 0;  // the request's length, once complete
};
RequestBoundary next_request_boundary(util::ByteView received);

// The request a whole frame carries; none when it differs from every request
// template outside the bytes a request may set, when a bit write selects
// neither M nor Y or writes a value above 1, or when it reaches past the
// fake's memory.
std::optional<FakeRequest> parse_request(util::ByteView frame);

// A request frame as a client builds it: the template, with byte 2 the
// sequence and bytes 47-48 the sequence plus one (none of it for the initial
// and cpu frames, whose bytes are fixed), plus what the kind reads or writes.
util::Bytes build_request(const FakeRequest& request);

// The length of a successful response: 28 for the initial frame; otherwise a
// 21-byte head plus 56 (cpu), 34 (X, Y), 32 plus 2 per 16 M points, 32 plus 2
// per D word, 110 (clock) or 32 (writes).
std::size_t success_response_length(const FakeRequest& request);

// The successful response to `frame`, which parsed as `request`. The initial
// response is da 00 00 ff and zeros. Every other response is the head d7 01,
// the request's byte 2, the request's bytes 3-18 and the count of the bytes
// that follow; then zeros, and the data a read asks for at the very end, one
// little-endian word per 16 bit points or per D word.
util::Bytes success_response(const FakeRequest& request, util::ByteView frame, const FakePlcMemory& memory);

// Sets the head's count of a response that starts d7 01 to the bytes that
// follow its head: a longer or shorter response that is still well framed.
void recount_response(util::Bytes& response);

// What a write request does to the memory; nothing for any other request.
void apply_write(const FakeRequest& request, FakePlcMemory& memory);

}  // namespace kestrane::test_support

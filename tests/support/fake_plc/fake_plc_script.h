#pragma once

// What the fake PLC is told to do: where it listens, what it holds at the
// start, and the faults it plays, per connection (in the order it accepts
// them) and per request (in the order they arrive on that connection). The
// same record is the executable's JSON script, for example
//
//   {"port":0,"listener":"listen","memory":{"x":5,"y":0,"m":0,"d":[0,0,0]},
//    "connections":[{"on_accept":"reset"},
//                   {"requests":[{"fault":"none"},{"fault":"partial_then_close","bytes":10}]}]}
//
// where every key may be left out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/fake_plc/fake_plc_memory.h"
#include "support/fake_plc/private_network.h"
#include "util/bytes.h"
#include "util/json_record.h"
#include "util/result.h"

namespace kestrane::test_support {

// listen: accept and serve. none: the port is held but nothing listens, so a
// connect is refused. full_queue: the fake fills its own accept queue and never
// accepts, so a client's connection attempt is dropped and times out.
enum class ListenerMode { listen, none, full_queue };
constexpr std::array<std::string_view, 3> json_enum_names(ListenerMode /*mode*/) {
  return {"listen", "none", "full_queue"};
}

// What happens to an accepted connection before any request: nothing, an
// orderly close, or a reset. A client's connect has succeeded by the time the
// fake closes; a reset, though, may reach it before its connect call returns,
// which then fails with ECONNRESET. Reset on the first request when the
// client's first call must be the one to see it.
enum class AcceptFault { none, close, reset };
constexpr std::array<std::string_view, 3> json_enum_names(AcceptFault /*fault*/) { return {"none", "close", "reset"}; }

// What the fake does in place of answering one request (any write in it is
// applied first, as a PLC that received it would):
//   none                  the successful response
//   silence               no answer, and none to any later request on the connection
//   partial_then_silence  the first `bytes` (default 10) bytes of the response, then silence
//   partial_then_close    the first `bytes` (default 10) bytes, then an orderly close
//   reset                 no answer; the connection is reset
//   wrong_prefix          the response with the last byte of its prefix changed
//                         (byte 3 of the initial response, byte 1 of the others)
//   wrong_sequence        the response with byte 2 one higher
//   over_length           two bytes longer, and the head's count says so
//   short_framed          two bytes shorter, and the head's count says so
//   extra_bytes           the response and `bytes` (default 1) more bytes ee in the same send
//   unsolicited_later     the response; once the client has read it, after `delay_ms`
//                         (default 50) a further `bytes` (default 3) bytes ee
//   slow                  the response after `delay_ms` (default 200)
//   dribble               the response one byte at a time, each sent only after the
//                         client has read the one before; with `bytes`, only that
//                         many, then silence
// The initial response has no count: over_length and short_framed only make it
// two bytes longer or shorter.
enum class RequestFault {
  none,
  silence,
  partial_then_silence,
  partial_then_close,
  reset,
  wrong_prefix,
  wrong_sequence,
  over_length,
  short_framed,
  extra_bytes,
  unsolicited_later,
  slow,
  dribble,
};
constexpr std::array<std::string_view, 13> json_enum_names(RequestFault /*fault*/) {
  return {"none",         "silence",      "partial_then_silence", "partial_then_close",
          "reset",        "wrong_prefix", "wrong_sequence",       "over_length",
          "short_framed", "extra_bytes",  "unsolicited_later",    "slow",
          "dribble"};
}

struct FakePlcFault {
  FakePlcFault() = default;
  FakePlcFault(RequestFault played, std::optional<std::uint64_t> byte_count = std::nullopt,  // NOLINT
               std::optional<std::uint64_t> delay = std::nullopt)
      : fault(played), bytes(byte_count), delay_ms(delay) {}

  RequestFault fault = RequestFault::none;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> delay_ms;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("fault", &FakePlcFault::fault), util::json_field("bytes", &FakePlcFault::bytes),
                      util::json_field("delay_ms", &FakePlcFault::delay_ms)};
  }
  friend bool operator==(const FakePlcFault&, const FakePlcFault&) = default;
};

// One accepted connection's faults; requests past the list are answered.
struct FakePlcConnectionPlan {
  std::optional<AcceptFault> on_accept;
  std::optional<std::vector<FakePlcFault>> requests;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("on_accept", &FakePlcConnectionPlan::on_accept),
                      util::json_field("requests", &FakePlcConnectionPlan::requests)};
  }
  friend bool operator==(const FakePlcConnectionPlan&, const FakePlcConnectionPlan&) = default;
};

// Left out: kPlcAddress, a free port, listen, no faults, all memory zero.
// Connections past the list are served without faults.
struct FakePlcScript {
  std::optional<std::string> address;
  std::optional<std::uint16_t> port;
  std::optional<ListenerMode> listener;
  std::optional<std::vector<FakePlcConnectionPlan>> connections;
  std::optional<FakePlcMemory> memory;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("address", &FakePlcScript::address),
                      util::json_field("port", &FakePlcScript::port),
                      util::json_field("listener", &FakePlcScript::listener),
                      util::json_field("connections", &FakePlcScript::connections),
                      util::json_field("memory", &FakePlcScript::memory)};
  }
  friend bool operator==(const FakePlcScript&, const FakePlcScript&) = default;
};

// Sets the fault of one request of one connection, growing the plans as needed.
void set_request_fault(FakePlcScript& script, std::size_t connection, std::size_t request, FakePlcFault fault);
// Sets what happens to one connection when it is accepted.
void set_accept_fault(FakePlcScript& script, std::size_t connection, AcceptFault fault);

// The plan of a connection and the fault of one of its requests; none when the script has none.
AcceptFault accept_fault_of(const FakePlcScript& script, std::size_t connection);
FakePlcFault request_fault_of(const FakePlcScript& script, std::size_t connection, std::size_t request);

// A script from its JSON text: the record, with an IPv4 address and three D words.
util::Result<FakePlcScript, std::string> read_fake_plc_script(util::ByteView text);

}  // namespace kestrane::test_support

#pragma once

// Everything the fake PLC saw and did, so a test can assert that a PLC was
// never contacted, or that a write reached it exactly once. The executable
// writes the same record as JSON.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/fake_plc/fake_plc_frames.h"
#include "support/fake_plc/fake_plc_memory.h"
#include "support/fake_plc/fake_plc_script.h"
#include "util/json_record.h"

namespace kestrane::test_support {

// How a connection ended: the client closed it or reset it, the fake closed
// or reset it (a fault, or a request it did not understand), or the fake was
// stopped while it was open.
// A fake's own end is recorded before its socket closes, so a client that sees
// it finds it here.
enum class ConnectionEnd { closed_by_peer, reset_by_peer, closed, reset, stopped };
constexpr std::array<std::string_view, 5> json_enum_names(ConnectionEnd /*end*/) {
  return {"closed_by_peer", "reset_by_peer", "closed", "reset", "stopped"};
}

// One request frame and what the fake did about it.
struct FakePlcFrameRecord {
  std::string request_hex;
  // None for a frame the fake did not understand: it sent nothing and closed the connection.
  std::optional<FakeFrameKind> kind;
  // Byte 2 of an understood frame; none for the initial frame.
  std::optional<std::uint8_t> sequence;
  RequestFault fault = RequestFault::none;
  // The bytes sent in reply so far, each recorded just before it is sent (a
  // dribble grows it byte by byte), so a client that has them finds them here.
  std::string response_hex;
  // Bytes sent later without a request (unsolicited_later), once the client has them.
  std::string unsolicited_hex;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("request_hex", &FakePlcFrameRecord::request_hex),
                      util::json_field("kind", &FakePlcFrameRecord::kind),
                      util::json_field("sequence", &FakePlcFrameRecord::sequence),
                      util::json_field("fault", &FakePlcFrameRecord::fault),
                      util::json_field("response_hex", &FakePlcFrameRecord::response_hex),
                      util::json_field("unsolicited_hex", &FakePlcFrameRecord::unsolicited_hex)};
  }
  friend bool operator==(const FakePlcFrameRecord&, const FakePlcFrameRecord&) = default;
};

struct FakePlcConnectionRecord {
  std::string peer;  // the client's "address:port"
  std::vector<FakePlcFrameRecord> frames;
  // Bytes received that did not make a whole frame: the tail of a stream the
  // client ended, or bytes that no frame begins with.
  std::string unframed_hex;
  std::optional<ConnectionEnd> end;  // none while open

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("peer", &FakePlcConnectionRecord::peer),
                      util::json_field("frames", &FakePlcConnectionRecord::frames),
                      util::json_field("unframed_hex", &FakePlcConnectionRecord::unframed_hex),
                      util::json_field("end", &FakePlcConnectionRecord::end)};
  }
  friend bool operator==(const FakePlcConnectionRecord&, const FakePlcConnectionRecord&) = default;
};

struct FakePlcRecord {
  std::string address;
  std::uint16_t port = 0;
  ListenerMode listener = ListenerMode::listen;
  std::vector<FakePlcConnectionRecord> connections;  // in the order accepted
  FakePlcMemory memory;                              // as it stands now

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("address", &FakePlcRecord::address),
                      util::json_field("port", &FakePlcRecord::port),
                      util::json_field("listener", &FakePlcRecord::listener),
                      util::json_field("connections", &FakePlcRecord::connections),
                      util::json_field("memory", &FakePlcRecord::memory)};
  }
  friend bool operator==(const FakePlcRecord&, const FakePlcRecord&) = default;
};

// The frames of one kind that reached the fake, over all connections.
inline std::size_t count_frames(const FakePlcRecord& record, FakeFrameKind kind) {
  std::size_t count = 0;
  for (const auto& connection : record.connections) {
    for (const auto& frame : connection.frames) count += frame.kind == kind ? 1u : 0u;
  }
  return count;
}

}  // namespace kestrane::test_support

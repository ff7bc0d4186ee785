#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>

namespace kestrane::test_support {

// What the client end of a TCP connection has received and not yet read.
struct PeerReceiveState {
  std::uint64_t bytes_received = 0;
  std::uint32_t unread = 0;
};

// Asks the kernel (socket diagnostics) about the socket at `peer` that is
// connected to `local`; both ends live in this process's network namespace,
// as a fake PLC and its client do. None when there is no such socket (any more).
// This is how the fake PLC knows the client has read a byte before it sends
// the next one: no timing guess can promise that.
std::optional<PeerReceiveState> peer_receive_state(const sockaddr_in& peer, const sockaddr_in& local);

}  // namespace kestrane::test_support

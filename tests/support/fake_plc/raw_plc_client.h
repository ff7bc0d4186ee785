#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/fake_plc/posix_socket.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::test_support {

// A bare TCP client with which tests talk to the fake PLC directly: each call
// is one system call, so a test sees exactly what arrived and how the stream
// ended. It connects only inside a private network (private_network.h).
class RawPlcClient {
 public:
  // How a receive ended: bytes arrived, nothing arrived in time, the peer
  // closed the stream in order, or reset it.
  enum class Stream { data, timed_out, eof, reset };
  struct Received {
    util::Bytes bytes;
    Stream end = Stream::data;
  };

  // Connects within `timeout`; else the connect's errno, ETIMEDOUT when it ran out of time.
  static util::Result<RawPlcClient, int> connect(std::string_view address, std::uint16_t port,
                                                 std::chrono::milliseconds timeout);

  // Sends every byte; false when the peer is gone.
  bool send(util::ByteView bytes);
  // One receive call for at most `room` bytes, after waiting at most `timeout` for any.
  Received receive_once(std::size_t room, std::chrono::milliseconds timeout);
  // Receives until `count` bytes arrived, the stream ended, or `timeout` passed.
  Received receive(std::size_t count, std::chrono::milliseconds timeout);
  // The bytes that have arrived and wait to be read.
  std::size_t pending() const { return readable_bytes(socket_.get()); }
  void close() { socket_.reset(); }

 private:
  RawPlcClient(UniqueFd socket, std::string peer) : socket_(std::move(socket)), peer_(std::move(peer)) {}

  UniqueFd socket_;
  std::string peer_;  // "a.b.c.d:port", for a wait that goes on long to name
};

}  // namespace kestrane::test_support

// The Winsock backend of the socket calls, against listeners this test makes
// on the loopback address with Winsock itself.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/win32.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::uint8_t, 4> kLoopback = {127, 0, 0, 1};

template <typename T, typename E>
std::optional<std::uint32_t> error_of(const util::Result<T, E>& result) {
  if (result.ok()) return std::nullopt;
  return result.error().os_error;
}

// A Winsock socket of the test's own, closed when dropped.
class RawSocket {
 public:
  RawSocket() : handle_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
  explicit RawSocket(SOCKET handle) : handle_(handle) {}
  RawSocket(RawSocket&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_SOCKET)) {}
  RawSocket& operator=(RawSocket&&) = delete;
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  ~RawSocket() {
    if (handle_ != INVALID_SOCKET) ::closesocket(handle_);
  }

  SOCKET get() const { return handle_; }

 private:
  SOCKET handle_;
};

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return address;
}

// A socket bound to a free loopback port; it listens with `backlog` unless
// that is none, so that every connect to it is refused.
class Listener {
 public:
  explicit Listener(std::optional<int> backlog) {
    sockaddr_in address = loopback_address(0);
    int length = sizeof address;
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (backlog && ::listen(socket_.get(), *backlog) != 0)) {
      ADD_FAILURE() << "listener: Winsock error " << ::WSAGetLastError();
    }
    port_ = ::ntohs(address.sin_port);
  }

  Ipv4Endpoint endpoint() const { return Ipv4Endpoint{kLoopback, port_}; }

  // The next connection, waited for.
  RawSocket accept() const { return RawSocket(::accept(socket_.get(), nullptr, nullptr)); }

  // Connects to itself, without accepting, until an attempt no longer
  // completes: the accept queue is full and further attempts go unanswered.
  void fill_accept_queue() {
    for (int i = 0; i < 64; ++i) {
      RawSocket& filler = fillers_.emplace_back();
      u_long non_blocking = 1;
      ::ioctlsocket(filler.get(), static_cast<long>(FIONBIO), &non_blocking);
      const sockaddr_in address = loopback_address(port_);
      ::connect(filler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(filler.get(), &writable);
      timeval patience{0, 200'000};
      if (::select(0, nullptr, &writable, nullptr, &patience) == 0) return;
    }
    ADD_FAILURE() << "the accept queue did not fill";
  }

 private:
  RawSocket socket_;
  std::uint16_t port_ = 0;
  std::vector<RawSocket> fillers_;
};

void send_raw(const RawSocket& socket, std::string_view bytes) {
  ASSERT_EQ(::send(socket.get(), bytes.data(), static_cast<int>(bytes.size()), 0), static_cast<int>(bytes.size()));
}

// Receives until `count` bytes came or the stream ended; what came.
std::string receive_raw(const RawSocket& socket, std::size_t count) {
  std::string received(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const int got = ::recv(socket.get(), received.data() + filled, static_cast<int>(count - filled), 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  received.resize(filled);
  return received;
}

// Wine's own loader exports this; Windows has no such function.
bool under_wine() {
  const HMODULE system_library = ::GetModuleHandleW(L"ntdll.dll");
  return system_library != nullptr && ::GetProcAddress(system_library, "wine_get_version") != nullptr;
}

class WindowsSocketTest : public ::testing::Test {
 protected:
  // The test's own sockets need Winsock before the backend first starts it.
  static void SetUpTestSuite() {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  static void TearDownTestSuite() { ::WSACleanup(); }
};

TEST_F(WindowsSocketTest, ConnectsExchangesAndShutsDown) {
  Listener listener(4);
  auto socket = connect_tcp(listener.endpoint(), 2s);
  ASSERT_TRUE(socket);
  const RawSocket peer = listener.accept();
  EXPECT_EQ(peer_endpoint(*socket).value(), listener.endpoint());
  EXPECT_TRUE(set_no_delay(*socket));
  EXPECT_TRUE(set_send_timeout(*socket, 1s));
  EXPECT_TRUE(set_receive_timeout(*socket, 1s));
  EXPECT_NE(socket_identifier(*socket), static_cast<std::uint64_t>(INVALID_SOCKET));
  // A child process started later must not hold the connection open.
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(socket_identifier(*socket)), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);

  const std::string request = "ping";
  EXPECT_EQ(send(*socket, util::as_bytes(request)).value(), request.size());
  EXPECT_EQ(receive_raw(peer, request.size()), request);

  // The answer waits whole before it is read: pending tells its size.
  send_raw(peer, "answer!");
  for (auto waited = 0ms; pending_bytes(*socket).value() < 7 && waited < 2s; waited += 5ms) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(pending_bytes(*socket).value(), 7u);
  std::array<std::uint8_t, 16> buffer{};
  EXPECT_EQ(receive(*socket, std::span(buffer).first(3)).value(), 3u);
  EXPECT_EQ(pending_bytes(*socket).value(), 4u);
  EXPECT_EQ(receive(*socket, buffer).value(), 4u);

  // Both directions shut: the peer reads the end of the stream.
  EXPECT_TRUE(shutdown_both(*socket));
  EXPECT_EQ(receive_raw(peer, 1), "");
  EXPECT_TRUE(close_socket(std::move(*socket)));
}

TEST_F(WindowsSocketTest, PeerEndingTheStreamReadsAsZero) {
  Listener listener(4);
  auto socket = connect_tcp(listener.endpoint(), 2s);
  ASSERT_TRUE(socket);
  {
    const RawSocket peer = listener.accept();
    ::shutdown(peer.get(), SD_SEND);
  }
  ASSERT_TRUE(set_receive_timeout(*socket, 2s));
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(receive(*socket, buffer).value(), 0u);
}

// What Winsock reports comes up as its own number; running out of time on
// connect carries none.
TEST_F(WindowsSocketTest, FailuresCarryWinsockNumbers) {
  {
    const Listener bound_only(std::nullopt);
    EXPECT_EQ(connect_tcp(bound_only.endpoint(), 2s).error(), ConnectFailure{winsock_error::connection_refused});
  }
  {
    Listener full(0);
    full.fill_accept_queue();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(connect_tcp(full.endpoint(), 100ms).error(), ConnectFailure{std::nullopt});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  }
  Listener listener(4);
  std::array<std::uint8_t, 8> buffer{};

  auto silent = connect_tcp(listener.endpoint(), 2s);
  ASSERT_TRUE(silent);
  const RawSocket silent_peer = listener.accept();
  ASSERT_TRUE(set_receive_timeout(*silent, 20ms));
  EXPECT_EQ(error_of(receive(*silent, buffer)), winsock_error::timed_out);
}

// A peer that closes with bytes it never read resets the connection.
TEST_F(WindowsSocketTest, ResetReadsAsConnectionReset) {
  Listener listener(4);
  auto socket = connect_tcp(listener.endpoint(), 2s);
  ASSERT_TRUE(socket);
  {
    const RawSocket peer = listener.accept();
    ASSERT_TRUE(send(*socket, util::as_bytes(std::string_view("unread"))));
    u_long unread = 0;
    for (auto waited = 0ms; unread == 0 && waited < 2s; waited += 5ms) {
      std::this_thread::sleep_for(5ms);
      ::ioctlsocket(peer.get(), FIONREAD, &unread);
    }
  }
  ASSERT_TRUE(set_receive_timeout(*socket, 2s));
  std::array<std::uint8_t, 8> buffer{};
  const auto received = receive(*socket, buffer);
  if (received && *received == 0 && under_wine()) {
    GTEST_SKIP() << "under wine the server process takes the reset's error off the socket while it waits, so the "
                    "receive sees the stream's end instead of WSAECONNRESET";
  }
  EXPECT_EQ(error_of(received), winsock_error::connection_reset);
  EXPECT_TRUE(close_socket(std::move(*socket)));
}

TEST_F(WindowsSocketTest, ZeroTimeoutsAreRefused) {
  Listener listener(4);
  EXPECT_EQ(connect_tcp(listener.endpoint(), 0ms).error(), ConnectFailure{winsock_error::invalid_argument});
  auto socket = connect_tcp(listener.endpoint(), 2s);
  ASSERT_TRUE(socket);
  EXPECT_EQ(error_of(set_send_timeout(*socket, 0ms)), winsock_error::invalid_argument);
  EXPECT_EQ(error_of(set_receive_timeout(*socket, 0ms)), winsock_error::invalid_argument);
}

}  // namespace
}  // namespace kestrane::platform

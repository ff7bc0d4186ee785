/*
 * Asks the kernel's socket diagnostics, over a netlink socket, about one TCP socket named by its
 * two endpoints, and reads from the reply how many bytes it has received and how many still wait
 * to be read. peer_receive_state builds and sends the request, parse_reply checks the message
 * header and takes the unread count from the fixed part, and bytes_received walks the attributes
 * after it to the TCP info. Any short, malformed or unexpected reply gives none.
 */
#include "support/fake_plc/peer_receive_state.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <sys/socket.h>

#include <array>
#include <bit>
#include <cstddef>

#include "support/fake_plc/posix_socket.h"
#include "util/byte_cursor.h"

namespace kestrane::test_support {
namespace {

// The fields are read with little-endian reads while netlink carries them in host order; the two
// agree only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "netlink replies are read as little-endian");

// Attributes start on 4-byte boundaries: a length of 5 rounds to 8, a length of 8 stays 8.
constexpr std::size_t align4(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

std::optional<std::uint64_t> read_u64_le(util::ByteCursor& cursor) {
  const auto low = cursor.read_u32_le();
  const auto high = cursor.read_u32_le();
  if (!low || !high) return std::nullopt;
  return (std::uint64_t{*high} << 32) | *low;
}

// The bytes received, from the INET_DIAG_INFO attribute among `attributes`.
std::optional<std::uint64_t> bytes_received(util::ByteCursor attributes) {
  while (attributes.remaining() >= 4) {
    const std::size_t start = attributes.position();
    const auto length = attributes.read_u16_le();
    const auto type = attributes.read_u16_le();
    // An attribute's length counts its own 4-byte header, so a length under 4 is malformed;
    // stopping here also keeps align4(length) - 4 below from underflowing.
    if (!length || !type || *length < 4) return std::nullopt;
    if (*type == INET_DIAG_INFO) {
      auto info = attributes.window(start + 4 + offsetof(tcp_info, tcpi_bytes_received), 8);
      // A tcp_info that, by its length, ends before this field gives none instead of a read past
      // the attribute.
      if (!info || *length < 4 + offsetof(tcp_info, tcpi_bytes_received) + 8) return std::nullopt;
      return read_u64_le(*info);
    }
    if (!attributes.skip(align4(*length) - 4)) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<PeerReceiveState> parse_reply(util::ByteView reply) {
  util::ByteCursor header(reply);
  const auto length = header.read_u32_le();
  const auto type = header.read_u16_le();
  // Any other message type, such as an error reply when no socket matches, gives none.
  if (!length || !type || *type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
  auto message = util::ByteCursor(reply).window(0, *length);
  if (!message) return std::nullopt;
  auto unread = message->window(sizeof(nlmsghdr) + offsetof(inet_diag_msg, idiag_rqueue), 4);
  const std::size_t attributes_at = sizeof(nlmsghdr) + align4(sizeof(inet_diag_msg));
  if (!unread || *length < attributes_at) return std::nullopt;
  const auto received = bytes_received(*message->window(attributes_at, *length - attributes_at));
  if (!received) return std::nullopt;
  return PeerReceiveState{*received, *unread->read_u32_le()};
}

}  // namespace

std::optional<PeerReceiveState> peer_receive_state(const sockaddr_in& peer, const sockaddr_in& local) {
  UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag.valid()) return std::nullopt;

  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  // Extension bits are numbered one below their attribute types, so this bit asks for the
  // INET_DIAG_INFO attribute.
  request.body.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  request.body.idiag_states = ~0u;
  // The socket whose own end is `peer` and whose other end is `local`.
  request.body.id.idiag_sport = peer.sin_port;
  request.body.id.idiag_dport = local.sin_port;
  request.body.id.idiag_src[0] = peer.sin_addr.s_addr;
  request.body.id.idiag_dst[0] = local.sin_addr.s_addr;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (::send(diag.get(), &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) return std::nullopt;

  std::array<std::uint8_t, 4096> reply{};
  const ssize_t count = ::recv(diag.get(), reply.data(), reply.size(), 0);
  if (count <= 0) return std::nullopt;
  return parse_reply(util::ByteView(reply).first(static_cast<std::size_t>(count)));
}

}  // namespace kestrane::test_support

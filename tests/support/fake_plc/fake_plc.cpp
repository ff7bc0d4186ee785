/*
 * Starts, runs and stops the fake PLC server. start refuses outside a private network, binds and
 * listens as the script says, and creates the recorder with the initial record; it starts the
 * acceptor thread only in listen mode. The acceptor waits on both the listener and the stop
 * eventfd, and gives each accepted socket its own thread running serve_fake_plc_connection. stop
 * signals the eventfd, which every wait also watches, then joins the acceptor before the
 * connection threads so that connections_ no longer grows.
 */
#include "support/fake_plc/fake_plc.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/fake_plc/fake_plc_connection.h"
#include "support/fake_plc/private_network.h"
#include "support/long_wait_notice.h"

namespace kestrane::test_support {
namespace {

constexpr int kBacklog = 16;
constexpr int kMaxFillers = 8;
// How long a filler's connect may hang before the accept queue counts as full.
constexpr std::chrono::milliseconds kFillerPatience(200);

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

sockaddr* as_address(sockaddr_in& endpoint) { return reinterpret_cast<sockaddr*>(&endpoint); }

}  // namespace

FakePlc::FakePlc(FakePlcScript script) : script_(std::move(script)) {}

util::Result<std::unique_ptr<FakePlc>, std::string> FakePlc::start(FakePlcScript script, FakePlcObserver observer) {
  // A private address in the machine's own network could be a real host's.
  if (!in_private_network()) return std::string("the fake PLC runs only inside a private network namespace");
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<FakePlc> plc(new FakePlc(std::move(script)));
  if (auto error = plc->listen_as_scripted()) return *error;
  const ListenerMode mode = plc->script_.listener.value_or(ListenerMode::listen);
  FakePlcRecord initial{plc->address_, plc->port_, mode, {}, plc->script_.memory.value_or(FakePlcMemory{})};
  plc->recorder_ = std::make_unique<FakePlcRecorder>(std::move(initial), std::move(observer));
  // The thread holds a raw pointer, and stop, run from the destructor, joins it before the object
  // goes.
  if (mode == ListenerMode::listen) plc->acceptor_ = std::thread([raw = plc.get()] { raw->accept_connections(); });
  return plc;
}

FakePlc::~FakePlc() { stop(); }

std::optional<std::string> FakePlc::listen_as_scripted() {
  address_ = script_.address.value_or(std::string(kPlcAddress));
  // Port 0 lets the kernel choose, and after bind the chosen port is read back from the socket.
  const auto endpoint = ipv4_endpoint(address_, script_.port.value_or(0));
  if (!endpoint) return "not an IPv4 address: " + address_;
  local_ = *endpoint;
  // The counter starts at 0; stop writes 1, which makes it readable for every wait that watches
  // it.
  stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  listener_ = new_tcp_socket();
  if (!stop_.valid() || !listener_.valid()) return failure("socket");
  const int on = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener_.get(), as_address(local_), sizeof local_) != 0) return failure("bind " + address_);
  local_ = local_endpoint(listener_.get());
  port_ = endpoint_port(local_);
  switch (script_.listener.value_or(ListenerMode::listen)) {
    case ListenerMode::none:
      return std::nullopt;  // bound, so the port stays ours, and refuses every connect
    case ListenerMode::full_queue:
      // The smallest backlog the call can ask for, so that few fillers are needed to fill the
      // queue.
      if (::listen(listener_.get(), 0) != 0) return failure("listen");
      return fill_accept_queue();
    case ListenerMode::listen:
      break;
  }
  if (::listen(listener_.get(), kBacklog) != 0) return failure("listen");
  return std::nullopt;
}

// Connects to itself until a connection attempt hangs: the accept queue is
// then full and the kernel drops every further connection request.
std::optional<std::string> FakePlc::fill_accept_queue() {
  // At most 8 fillers, each waited on for 200 ms. On a nonblocking socket connect reports
  // EINPROGRESS instead of blocking.
  for (int i = 0; i < kMaxFillers; ++i) {
    UniqueFd filler = new_tcp_socket();
    if (!filler.valid() || ::fcntl(filler.get(), F_SETFL, O_NONBLOCK) != 0) return failure("filler socket");
    if (::connect(filler.get(), as_address(local_), sizeof local_) != 0 && errno != EINPROGRESS) {
      return failure("filler connect");
    }
    const bool hangs = wait_for_events(filler.get(), POLLOUT, -1, kFillerPatience) == WaitResult::timed_out;
    // Every filler stays open, so the connections already queued stay there until stop clears
    // fillers_.
    fillers_.push_back(std::move(filler));
    if (hangs) return std::nullopt;
  }
  return std::string("the accept queue did not fill");
}

void FakePlc::accept_connections() {
  // The context is copied into each connection's thread, so no thread refers to this loop's local.
  const FakePlcContext context{script_, *recorder_, local_, stop_.get()};
  for (;;) {
    if (wait_for_events(listener_.get(), POLLIN, stop_.get(), std::nullopt) == WaitResult::stopped) return;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    UniqueFd client(::accept4(listener_.get(), as_address(peer), &length, SOCK_CLOEXEC));
    // A failed accept is skipped and the loop waits again.
    if (!client.valid()) continue;
    // Every send leaves at once, so a dribble really arrives byte by byte.
    const int on = 1;
    ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::size_t index = recorder_->add_connection(endpoint_text(peer));
    // The connection's index in the record is taken before its thread starts.
    connections_.emplace_back([socket = std::move(client), index, peer, context]() mutable {
      serve_fake_plc_connection(std::move(socket), index, peer, context);
    });
  }
}

std::string FakePlc::name() const {
  return "the fake PLC at " + address_ + ":" + std::to_string(port_) + " (threads of this test)";
}

void FakePlc::wait_until(const std::function<bool(const FakePlcRecord&)>& done) const {
  const LongWaitNotice notice(name() + " to record what the test awaits");
  recorder_->wait_until(done);
}

void FakePlc::stop() {
  if (stopped_) return;
  stopped_ = true;
  const std::uint64_t one = 1;
  // A stop that cannot be signalled would leave the threads waiting forever, so it aborts instead.
  if (stop_.valid() && ::write(stop_.get(), &one, sizeof one) != static_cast<ssize_t>(sizeof one)) std::abort();
  // The acceptor goes first, so connections_ stops growing before it is walked.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& connection : connections_) connection.join();
  listener_.reset();
  fillers_.clear();
}

}  // namespace kestrane::test_support

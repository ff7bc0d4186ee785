/*
 * Starts the peer program as a child with its output on a pipe, reads that output one line at a
 * time, and ends the child with SIGTERM on destruction unless wait has already reaped it. Each
 * mode helper succeeds only once the peer's first line is the expected word.
 */
#include "native_peer.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kestrane::test_support {
namespace {

// Starts the peer and returns once it has said `word`.
util::Result<std::unique_ptr<NativePeer>, std::string> started_saying(const std::vector<std::string>& arguments,
                                                                      std::string_view word) {
  auto peer = NativePeer::start(arguments);
  if (!peer) return peer.error();
  const std::string said = (*peer)->next_line();
  // Any other first line, including the empty one from a child that ended, becomes the error text;
  // the peer is then dropped and so stopped.
  if (said != word) return "the peer said \"" + said + "\" instead of \"" + std::string(word) + "\"";
  return std::move(*peer);
}

}  // namespace

util::Result<std::unique_ptr<NativePeer>, std::string> NativePeer::start(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{KESTRANE_NATIVE_PEER_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto child = spawn_with_output(argv, environment_with({}));
  if (!child) return child.error();
  return std::unique_ptr<NativePeer>(new NativePeer(std::move(*child)));
}

NativePeer::~NativePeer() {
  // After wait the child is already reaped, so no signal goes to a process id that may have been
  // reused.
  if (ended_) return;
  ::kill(child_.pid, SIGTERM);
  wait_for_exit(child_.pid);
}

std::string NativePeer::next_line() {
  std::string line;
  char byte = 0;
  for (;;) {
    // One byte per read, so nothing past the line feed is taken from the pipe before the next
    // call.
    const ssize_t count = ::read(child_.output.get(), &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    // End of stream or a read error ends the line, so a child that has ended yields what was read
    // so far, often nothing.
    if (count <= 0 || byte == '\n') return line;
    line.push_back(byte);
  }
}

int NativePeer::wait() {
  ended_ = true;
  return wait_for_exit(child_.pid);
}

util::Result<std::unique_ptr<NativePeer>, std::string> hold_journal(std::string_view dir) {
  return started_saying({"hold-journal", std::string(dir)}, "held");
}

util::Result<std::unique_ptr<NativePeer>, std::string> hold_endpoint(std::string_view ipv4, std::uint16_t port) {
  return started_saying({"hold-endpoint", std::string(ipv4), std::to_string(port)}, "held");
}

util::Result<std::unique_ptr<NativePeer>, std::string> start_registering(std::string_view operation_id,
                                                                         std::uint16_t port, std::string_view go_flag) {
  return started_saying({"register", std::string(operation_id), std::to_string(port), std::string(go_flag)}, "ready");
}

}  // namespace kestrane::test_support

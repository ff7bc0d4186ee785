#pragma once

// A fake PLC for tests: a TCP server that speaks the PLC's frame protocol,
// keeps X, Y, M and D memory so that a write and its readback agree, plays the
// faults of its script, and records everything it saw and did. It listens on a
// private address, so it runs only inside a test's private network (see
// private_network.h); the kestrane_fake_plc program runs the same server
// from a JSON script (see fake_plc_process.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_plc/fake_plc_record.h"
#include "support/fake_plc/fake_plc_recorder.h"
#include "support/fake_plc/fake_plc_script.h"
#include "support/fake_plc/posix_socket.h"
#include "util/result.h"

namespace kestrane::test_support {

class FakePlc {
 public:
  // Binds and, as the script says, listens; then serves on threads of its own
  // until stopped. The reason when it cannot (the address is not local, say).
  static util::Result<std::unique_ptr<FakePlc>, std::string> start(FakePlcScript script, FakePlcObserver observer = {});
  ~FakePlc();
  FakePlc(const FakePlc&) = delete;
  FakePlc& operator=(const FakePlc&) = delete;

  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }
  // Who the fake is, for a wait on it that goes on long to name.
  std::string name() const;

  FakePlcRecord record() const { return recorder_->snapshot(); }
  // Waits until `done` holds for the record, as long as the fake takes.
  void wait_until(const std::function<bool(const FakePlcRecord&)>& done) const;

  // Stops listening, ends every open connection (recorded as stopped) and
  // joins the threads. The record stays readable.
  void stop();

 private:
  explicit FakePlc(FakePlcScript script);
  std::optional<std::string> listen_as_scripted();
  std::optional<std::string> fill_accept_queue();
  void accept_connections();

  FakePlcScript script_;
  std::string address_;
  std::uint16_t port_ = 0;
  sockaddr_in local_{};
  UniqueFd listener_;
  UniqueFd stop_;
  std::vector<UniqueFd> fillers_;
  std::unique_ptr<FakePlcRecorder> recorder_;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor alone until it is joined
  bool stopped_ = false;
};

}  // namespace kestrane::test_support

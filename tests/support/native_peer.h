#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "spawned_program.h"
#include "util/result.h"

namespace kestrane::test_support {

// Another owner process on this machine, as the native state sees one: the
// program kestrane_native_peer, started by spawn. It inherits the test's
// drives root, so it works on the same private C:.
class NativePeer {
 public:
  // Starts it with a mode and its operands (see native_peer_tool.cpp).
  static util::Result<std::unique_ptr<NativePeer>, std::string> start(const std::vector<std::string>& arguments);
  // Stops it (SIGTERM) if it still runs, and waits for it.
  ~NativePeer();
  NativePeer(const NativePeer&) = delete;
  NativePeer& operator=(const NativePeer&) = delete;

  // The next line it prints, without the line feed; empty once it has ended.
  std::string next_line();
  // Waits for it to end by itself: its exit code, -1 when it did not exit normally.
  int wait();

 private:
  explicit NativePeer(SpawnedChild child) : child_(std::move(child)) {}

  SpawnedChild child_;
  bool ended_ = false;
};

// A peer that has reopened the journal in `dir`, or taken the lock file of
// the endpoint, and holds it until it is dropped; else what it said.
util::Result<std::unique_ptr<NativePeer>, std::string> hold_journal(std::string_view dir);
util::Result<std::unique_ptr<NativePeer>, std::string> hold_endpoint(std::string_view ipv4, std::uint16_t port);

// A peer that is waiting for a file to stand at `go_flag`, and then
// registers the write of the fixture single-write operation `operation_id`
// (journal_fixtures.h) and prints the outcome's code ("OK" for success).
util::Result<std::unique_ptr<NativePeer>, std::string> start_registering(std::string_view operation_id,
                                                                         std::uint16_t port, std::string_view go_flag);

}  // namespace kestrane::test_support

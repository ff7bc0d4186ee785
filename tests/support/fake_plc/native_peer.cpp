/*
 * Starts this same test program again as a child that takes an operation's journal or an
 * endpoint's lock and keeps it, so a test can meet a second holder. The parent appends a flag path
 * to the child's arguments, the child makes that directory once it holds, and the parent hands
 * back the child only after wait_for_flag succeeds.
 */
#include "support/fake_plc/native_peer.h"

#include <chrono>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "localstate/data_roots.h"
#include "localstate/endpoint_lock.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "support/child_bodies.h"
#include "support/machines/process_flags.h"

namespace kestrane::test_support {
namespace {

// The last argument of a holding child is where it raises its flag once it
// holds; then it holds until it is killed.
int hold_until_stopped(const std::string& flag) {
  // Returns 2 when the flag cannot be made; otherwise it never returns, so the caller's journal or
  // lock, still in scope, stays held until the child is killed.
  if (!platform::create_directory(flag)) return 2;
  for (;;) platform::sleep_for(std::chrono::seconds(1));
}

KESTRANE_CHILD_BODY(hold_journal_until_stopped) {
  const auto journal = journal::Journal::reopen(arguments.at(0));
  if (!journal) return 1;
  return hold_until_stopped(arguments.at(1));
}

KESTRANE_CHILD_BODY(hold_endpoint_until_stopped) {
  const auto port = static_cast<std::uint16_t>(std::stoul(arguments.at(1)));
  const auto lock = localstate::probe_endpoint_lock(localstate::data_roots(), arguments.at(0), port);
  // A busy lock means another owner holds it, so this child has nothing to hold and ends with 1.
  if (!lock || lock->busy()) return 1;
  return hold_until_stopped(arguments.at(2));
}

std::optional<platform::test_hooks::ChildProcess> holding(platform::test_hooks::ChildBody body,
                                                          std::vector<std::string> arguments) {
  static int holders = 0;
  const std::string flag = "C:\\holding-" + std::to_string(++holders);
  arguments.push_back(flag);
  auto child = platform::test_hooks::start_child_process(body, arguments);
  if (!wait_for_flag(flag, child)) return std::nullopt;
  return child;
}

}  // namespace

std::optional<platform::test_hooks::ChildProcess> hold_journal(std::string_view dir) {
  return holding(hold_journal_until_stopped, {std::string(dir)});
}

std::optional<platform::test_hooks::ChildProcess> hold_endpoint(std::string_view ipv4, std::uint16_t port) {
  return holding(hold_endpoint_until_stopped, {std::string(ipv4), std::to_string(port)});
}

}  // namespace kestrane::test_support

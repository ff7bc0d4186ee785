// kestrane_native_peer: another owner process on the test's machine, as far
// as the native state can tell one apart. Modes:
//
//   hold-journal <dir>             reopens the journal, prints "held", holds it until stopped
//   hold-endpoint <ipv4> <port>    takes the endpoint's lock file, prints "held", holds it until stopped
//   register <operation> <port> <go-flag>
//                                  prints "ready", waits for a file at <go-flag>, registers the write of
//                                  the fixture single-write operation, prints the outcome's code ("OK")
//                                  and ends
//
// Anything it cannot do it prints as the reason and ends with 1.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "data_root.h"
#include "journal/journal.h"
#include "journal_fixtures.h"
#include "localstate/endpoint_lock.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "settlement/write_settlement.h"

namespace {

using namespace kestrane;

int say(std::string_view line, int exit_code) {
  std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stdout);
  return exit_code;
}

[[noreturn]] void hold_until_stopped() {
  say("held", 0);
  for (;;) platform::sleep_for(std::chrono::seconds(1));
}

bool parse_port(std::string_view text, std::uint16_t& port) {
  return std::from_chars(text.data(), text.data() + text.size(), port).ec == std::errc();
}

localstate::LocalContext local_context() {
  return localstate::LocalContext{localstate::data_roots(), std::string(test_support::kTestUserSid)};
}

int hold_journal(std::string_view dir) {
  const auto journal = journal::Journal::reopen(dir);
  if (!journal) return say(journal.error().code.text(), 1);
  hold_until_stopped();
}

int hold_endpoint(std::string_view ipv4, std::uint16_t port) {
  const auto lock = localstate::probe_endpoint_lock(local_context(), ipv4, port);
  if (!lock) return say(lock.error().code.text(), 1);
  if (lock->busy()) return say("busy", 1);
  hold_until_stopped();
}

bool wait_for(std::string_view flag) {
  const auto give_up = platform::monotonic_now() + std::chrono::seconds(20);
  while (!platform::path_attributes_no_follow(flag)) {
    if (platform::monotonic_now() > give_up) return false;
    platform::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

int register_write(std::string_view operation_id, std::uint16_t port, std::string_view go_flag) {
  const profile::SessionBinding binding = test_support::write_binding_for(std::string(operation_id), port);
  say("ready", 0);
  if (!wait_for(go_flag)) return say("no go flag", 1);
  const auto registered =
      settlement::record_write_may(local_context(), binding, profile::binding_sha256(binding),
                                   std::string(test_support::kFixtureJournalId), platform::system_time_unix_ms());
  return say(registered ? "OK" : registered.error().code.text(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  std::uint16_t port = 0;
  if (mode == "hold-journal" && argc == 3) return hold_journal(argv[2]);
  if (mode == "hold-endpoint" && argc == 4 && parse_port(argv[3], port)) return hold_endpoint(argv[2], port);
  if (mode == "register" && argc == 5 && parse_port(argv[3], port)) return register_write(argv[2], port, argv[4]);
  return say("usage: hold-journal <dir> | hold-endpoint <ipv4> <port> | register <operation> <port> <go-flag>", 1);
}

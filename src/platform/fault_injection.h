#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/ipv4_endpoint.h"

// Fault injection for tests: the seam counts its calls by kind and can be told
// to fail the Nth call of a kind with a chosen Windows error, or to tear the Nth
// write (write some bytes, then fail). Socket calls can also be made to report
// what no real peer can make them report. Compiled only into builds with test
// hooks, and into the Windows test programs (never into a program).
namespace kestrane::platform {

enum class FaultKind : std::uint8_t {
  open,    // open_file that cannot create
  create,  // open_file that may create
  // Taking the share lock of a file just made, before its name appears: a
  // new file is made unnamed, locked, then linked into place.
  create_lock,
  read,
  write,
  seek,
  flush,       // flush, and the folder flush after a create or rename
  set_length,  // setting a file's end: cutting it short or growing it
  file_info,   // file_information, attribute_tag_information
  create_directory,
  list_directory,
  rename,    // renames, replacing or not
  security,  // object_security, process_user_sid
  random,
  stdin_peek,    // the count of bytes waiting on standard input
  stdin_read,    // a read of standard input
  stdout_write,  // one whole write to standard output
  thread_start,
  socket_create,
  socket_connect,
  socket_peer,
  socket_option,  // no delay, send and receive timeouts
  socket_send,
  socket_receive,
  socket_pending,  // the count of bytes waiting to be read
  socket_shutdown,
  socket_close,
  // The process's identity and what the system reports about it.
  sid_convert,     // a SID text read into its binary form
  token,           // token membership, opening the process token, its elevation
  account_lookup,  // either call of the account lookup of a SID
  known_folder,    // the path of a known folder
  self_path,       // the path of this program's own file
  // Child programs, pipes and volumes.
  child_start,      // starting a program as a child process
  child_query,      // asking without waiting whether a child has ended
  child_terminate,  // ending a child
  child_wait,       // waiting for a child to end
  pipe_peek,        // the count of bytes waiting in a pipe
  volume_open,      // opening a volume to flush it
  volume_flush,     // flushing a whole volume
};
inline constexpr std::array<FaultKind, 39> all_fault_kinds = {FaultKind::open,
                                                              FaultKind::create,
                                                              FaultKind::create_lock,
                                                              FaultKind::read,
                                                              FaultKind::write,
                                                              FaultKind::seek,
                                                              FaultKind::flush,
                                                              FaultKind::set_length,
                                                              FaultKind::file_info,
                                                              FaultKind::create_directory,
                                                              FaultKind::list_directory,
                                                              FaultKind::rename,
                                                              FaultKind::security,
                                                              FaultKind::random,
                                                              FaultKind::stdin_peek,
                                                              FaultKind::stdin_read,
                                                              FaultKind::stdout_write,
                                                              FaultKind::thread_start,
                                                              FaultKind::socket_create,
                                                              FaultKind::socket_connect,
                                                              FaultKind::socket_peer,
                                                              FaultKind::socket_option,
                                                              FaultKind::socket_send,
                                                              FaultKind::socket_receive,
                                                              FaultKind::socket_pending,
                                                              FaultKind::socket_shutdown,
                                                              FaultKind::socket_close,
                                                              FaultKind::sid_convert,
                                                              FaultKind::token,
                                                              FaultKind::account_lookup,
                                                              FaultKind::known_folder,
                                                              FaultKind::self_path,
                                                              FaultKind::child_start,
                                                              FaultKind::child_query,
                                                              FaultKind::child_terminate,
                                                              FaultKind::child_wait,
                                                              FaultKind::pipe_peek,
                                                              FaultKind::volume_open,
                                                              FaultKind::volume_flush};

std::string_view fault_kind_name(FaultKind kind);

#ifdef KESTRANE_FAULT_INJECTION
namespace faults {

// Forgets every planned fault and sets every counter to zero.
void reset();

// Calls of `kind` made since the last reset.
std::uint64_t calls(FaultKind kind);

// The `nth` call of `kind` after the last reset (counting from 1) fails with
// `windows_error` and has no effect.
void fail_call(FaultKind kind, std::uint64_t nth, std::uint32_t windows_error);

// The `nth` write writes at most `kept_bytes` of its bytes, then fails with
// `windows_error`.
void tear_write(std::uint64_t nth, std::size_t kept_bytes, std::uint32_t windows_error);

// The `nth` call of `kind` (socket_send or socket_receive) moves at most
// `max_bytes` bytes: a short transfer, as a full buffer or a slow peer makes.
void shorten_transfer(FaultKind kind, std::uint64_t nth, std::size_t max_bytes);

// The `nth` call of `kind` (socket_send or socket_receive) moves nothing and
// reports `count` bytes moved: 0 from a send, or more than the call was given.
void replace_count(FaultKind kind, std::uint64_t nth, std::uint64_t count);

// The `nth` peer query reports `peer` instead of the real peer; none stands
// for a peer that is not an IPv4 address.
void replace_peer(std::uint64_t nth, std::optional<Ipv4Endpoint> peer);

// Runs `action` just before the `nth` call of `kind` does anything, so a test
// can change the world between two calls of the code under test.
void before_call(FaultKind kind, std::uint64_t nth, std::function<void()> action);

// The machine stops just before the `nth` call of `kind`, as at a power cut:
// that call and every later call of any kind fail with not_ready and do
// nothing, until the next reset (crash_model::cut_power resets).
void stop_before_call(FaultKind kind, std::uint64_t nth);

}  // namespace faults
#endif

}  // namespace kestrane::platform

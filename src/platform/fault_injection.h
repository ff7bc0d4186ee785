#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// Fault injection for tests: the seam counts its calls by kind and can be told
// to fail the Nth call of a kind with a chosen Windows error, or to tear the Nth
// write (write some bytes, then fail). Compiled only into builds with test hooks.
namespace kestrane::platform {

enum class FaultKind : std::uint8_t {
  open,    // open_file that cannot create
  create,  // open_file that may create
  read,
  write,
  seek,
  flush,      // flush, and the folder flush after a create or rename
  file_info,  // file_information, attribute_tag_information
  create_directory,
  list_directory,
  rename,
  security,  // object_security, process_user_sid
  random,
  stdin_peek,    // the count of bytes waiting on standard input
  stdin_read,    // a read of standard input
  stdout_write,  // one whole write to standard output
  thread_start,
};
inline constexpr std::array<FaultKind, 16> all_fault_kinds = {
    FaultKind::open,           FaultKind::create,     FaultKind::read,         FaultKind::write,
    FaultKind::seek,           FaultKind::flush,      FaultKind::file_info,    FaultKind::create_directory,
    FaultKind::list_directory, FaultKind::rename,     FaultKind::security,     FaultKind::random,
    FaultKind::stdin_peek,     FaultKind::stdin_read, FaultKind::stdout_write, FaultKind::thread_start};

std::string_view fault_kind_name(FaultKind kind);

#ifdef KESTRANE_TEST_HOOKS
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

// Runs `action` just before the `nth` call of `kind` does anything, so a test
// can change the world between two calls of the code under test.
void before_call(FaultKind kind, std::uint64_t nth, std::function<void()> action);

}  // namespace faults
#endif

}  // namespace kestrane::platform

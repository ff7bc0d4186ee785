/*
 * Names the Windows error numbers, Winsock error numbers, file attribute bits and reparse tags
 * that code on both sides of the platform layer compares against. Each group has its own
 * namespace, so two groups can reuse a name such as access_denied for different numbers. Every
 * value is a std::uint32_t constant.
 */
#pragma once

#include <cstdint>

// The Windows numbers that cross the platform seam: error numbers, file
// attributes and reparse tags. Callers compare against these names, never
// against bare literals.
namespace kestrane::platform {

namespace win_error {
// Numbers as GetLastError gives them after a failed call; read_standard_input passes such a number
// to platform_error, and treats the one broken_pipe names as the end of input instead.
inline constexpr std::uint32_t file_not_found = 2;
inline constexpr std::uint32_t path_not_found = 3;
inline constexpr std::uint32_t too_many_open_files = 4;
// This is 5, while winsock_error::access_denied is 10013; only the qualified name tells them
// apart.
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t invalid_handle = 6;
inline constexpr std::uint32_t not_enough_memory = 8;
inline constexpr std::uint32_t invalid_drive = 15;
inline constexpr std::uint32_t not_same_device = 17;
inline constexpr std::uint32_t write_protect = 19;
inline constexpr std::uint32_t not_ready = 21;
inline constexpr std::uint32_t general_failure = 31;
inline constexpr std::uint32_t sharing_violation = 32;
inline constexpr std::uint32_t lock_violation = 33;
inline constexpr std::uint32_t not_supported = 50;
inline constexpr std::uint32_t bad_net_path = 53;
inline constexpr std::uint32_t bad_net_name = 67;
// file_exists and already_exists are different numbers, so a match on one is no match on the
// other.
inline constexpr std::uint32_t file_exists = 80;
inline constexpr std::uint32_t invalid_parameter = 87;
inline constexpr std::uint32_t broken_pipe = 109;
inline constexpr std::uint32_t insufficient_buffer = 122;
inline constexpr std::uint32_t disk_full = 112;
inline constexpr std::uint32_t invalid_name = 123;
inline constexpr std::uint32_t dir_not_empty = 145;
inline constexpr std::uint32_t busy = 170;
inline constexpr std::uint32_t already_exists = 183;
inline constexpr std::uint32_t filename_too_long = 206;
inline constexpr std::uint32_t file_too_large = 223;
inline constexpr std::uint32_t no_data = 232;
inline constexpr std::uint32_t pipe_not_connected = 233;
inline constexpr std::uint32_t directory_name_invalid = 267;
inline constexpr std::uint32_t io_device = 1117;
inline constexpr std::uint32_t none_mapped = 1332;
inline constexpr std::uint32_t invalid_acl = 1336;
inline constexpr std::uint32_t invalid_sid = 1337;
inline constexpr std::uint32_t cant_access_file = 1920;
inline constexpr std::uint32_t cant_resolve_filename = 1921;
}  // namespace win_error

// The numbers WSAGetLastError reports for socket calls.
namespace winsock_error {
// Every socket number here lies from 10004 to 10107, above every number in win_error, so values
// from the two groups never coincide.
inline constexpr std::uint32_t interrupted = 10004;
inline constexpr std::uint32_t access_denied = 10013;
inline constexpr std::uint32_t bad_address = 10014;
inline constexpr std::uint32_t invalid_argument = 10022;
inline constexpr std::uint32_t too_many_sockets = 10024;
inline constexpr std::uint32_t would_block = 10035;
inline constexpr std::uint32_t in_progress = 10036;
inline constexpr std::uint32_t already = 10037;
inline constexpr std::uint32_t not_a_socket = 10038;
inline constexpr std::uint32_t message_size = 10040;
inline constexpr std::uint32_t no_protocol_option = 10042;
inline constexpr std::uint32_t family_not_supported = 10047;
inline constexpr std::uint32_t address_in_use = 10048;
inline constexpr std::uint32_t address_not_available = 10049;
inline constexpr std::uint32_t network_down = 10050;
inline constexpr std::uint32_t network_unreachable = 10051;
inline constexpr std::uint32_t network_reset = 10052;
inline constexpr std::uint32_t connection_aborted = 10053;
inline constexpr std::uint32_t connection_reset = 10054;
inline constexpr std::uint32_t no_buffer_space = 10055;
inline constexpr std::uint32_t is_connected = 10056;
inline constexpr std::uint32_t not_connected = 10057;
inline constexpr std::uint32_t shut_down = 10058;
inline constexpr std::uint32_t timed_out = 10060;
inline constexpr std::uint32_t connection_refused = 10061;
inline constexpr std::uint32_t host_down = 10064;
inline constexpr std::uint32_t host_unreachable = 10065;
inline constexpr std::uint32_t system_call_failure = 10107;
}  // namespace winsock_error

namespace file_attribute {
// Bits of one attribute word, tested by masking; a directory that is also a reparse point carries
// 0x410.
inline constexpr std::uint32_t readonly = 0x1;
inline constexpr std::uint32_t directory = 0x10;
inline constexpr std::uint32_t device = 0x40;
inline constexpr std::uint32_t normal = 0x80;
inline constexpr std::uint32_t reparse_point = 0x400;
}  // namespace file_attribute

namespace reparse_tag {
inline constexpr std::uint32_t none = 0;
// Both tags have the name_surrogate_bit set: 0xA0000003 and 0xA000000C each masked with 0x20000000
// give 0x20000000.
inline constexpr std::uint32_t mount_point = 0xA0000003;
inline constexpr std::uint32_t symlink = 0xA000000C;
// A single bit, tested by masking a tag rather than by comparing the whole tag.
inline constexpr std::uint32_t name_surrogate_bit = 0x20000000;
}  // namespace reparse_tag

}  // namespace kestrane::platform

#pragma once

// What a backend of the seam provides: the operating system's side of each
// call, reached only from the front, which has already read the path texts,
// applied the Windows argument rules and asked fault injection. A backend
// keeps Windows semantics and maps its own errors to Windows numbers; the
// front and everything above it never see its types. The POSIX backend lives
// in platform/posix/.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/account.h"
#include "platform/child_program.h"
#include "platform/crash_recording.h"
#include "platform/directory.h"
#include "platform/drive_path.h"
#include "platform/file.h"
#include "platform/known_folder.h"
#include "platform/security.h"
#include "platform/socket.h"
#include "util/bytes.h"
#include "util/result.h"
#include "util/security_descriptor_text.h"

namespace kestrane::platform::backend {

// The backend's state behind one FileHandle, and the backend's way to it
// (HandleAccess), both defined by the backend.
struct Object;

// Files. `path` is never a drive root when `disposition` may create, and
// `access` is data access then; read_control stands alone.
util::Result<FileHandle> open_file(const DrivePath& path, Access access, Share share, Disposition disposition,
                                   OpenFlags flags);
// `folder` is open, `name` a plain name, `access` data access.
util::Result<FileHandle> create_file_in(const FileHandle& folder, const std::string& name, Access access, Share share,
                                        OpenFlags flags);
util::Result<FileInformation> file_information(const FileHandle& handle);
util::Result<AttributeTagInformation> attribute_tag_information(const FileHandle& handle);
FileType file_type(const FileHandle& handle);
util::Result<std::uint64_t> seek(const FileHandle& handle, std::int64_t offset, SeekOrigin origin);
util::Result<std::size_t> read(const FileHandle& handle, std::span<std::uint8_t> buffer);
util::Result<std::size_t> write(const FileHandle& handle, util::ByteView bytes);
util::Result<void> flush(const FileHandle& handle);
util::Result<void> set_file_length(const FileHandle& handle, std::uint64_t length);

// Folders; none of the paths is a drive root where that is refused.
util::Result<void> create_directory(const DrivePath& path);
util::Result<std::vector<std::string>> list_directory(const DrivePath& path);
util::Result<void> rename_directory_replace(const DrivePath& from, const DrivePath& to);
util::Result<void> rename_no_replace(const DrivePath& from, const DrivePath& to);

// Made with their security in place before their names appear.
util::Result<void> create_directory_with_security(const DrivePath& path, const util::SecurityDescriptor& security);
util::Result<FileHandle> create_file_with_security(const DrivePath& path, Access access, Share share, OpenFlags flags,
                                                   const util::SecurityDescriptor& security);

// The volume of drive `drive` (lower case), and its flush.
util::Result<FileHandle> open_volume(char drive);
util::Result<void> flush_volume(const FileHandle& volume);

util::Result<RawObjectSecurity> object_security(const FileHandle& handle);
util::Result<std::string> process_user_sid();

// The process's identity and the accounts SIDs name. The backend's state
// behind one ProcessToken is its TokenObject.
util::Result<Sid> sid_from_text(std::string_view text);
util::Result<bool> token_is_member(const Sid& group);
util::Result<ProcessToken> open_process_token();
util::Result<std::uint32_t> token_elevation(const ProcessToken& token);
AccountNameSizes account_name_sizes(const Sid& sid);
util::Result<AccountNames> lookup_account(const Sid& sid, std::uint32_t name_units, std::uint32_t domain_units);

// `max_units` is at least 1.
util::Result<std::vector<std::uint16_t>> known_folder_units(KnownFolder folder, std::size_t max_units);
util::Result<std::string> program_path();
// After the program's name, as UTF-8 (see platform/program_arguments.h).
util::Result<std::vector<std::string>> program_arguments(int argc, char** argv);

util::Result<void> random_bytes(std::span<std::uint8_t> buffer);

std::chrono::nanoseconds monotonic_now();
std::int64_t system_time_unix_ms();
void sleep_for(std::chrono::nanoseconds duration);
// `duration` is more than zero.
bool wait_for_condition(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                        std::chrono::nanoseconds duration, const std::function<bool()>& ready);

bool occupy_closed_standard_streams();
bool standard_input_is_byte_pipe();
util::Result<std::uint32_t> standard_input_available();
util::Result<std::size_t> read_standard_input(std::span<std::uint8_t> buffer);
util::Result<void> write_standard_output(util::ByteView bytes);

bool restrict_library_loading();

// Best effort: a thread that keeps the system's name is no failure.
void name_current_thread(std::string_view name);
std::uint32_t current_process_id();

// Sockets: the backend's state behind one Socket (SocketObject), and its way
// to it (SocketAccess). Every failure carries a Winsock number.
struct SocketObject;
util::Result<Socket> create_tcp_socket();
// `timeout` is at least 1 ms.
util::Result<void, ConnectFailure> connect(const Socket& socket, const Ipv4Endpoint& endpoint,
                                           std::chrono::milliseconds timeout);
util::Result<std::optional<Ipv4Endpoint>> peer_endpoint(const Socket& socket);
util::Result<void> set_no_delay(const Socket& socket);
enum class SocketTimeout { send, receive };
// `timeout` is at least 1 ms.
util::Result<void> set_timeout(const Socket& socket, SocketTimeout which, std::chrono::milliseconds timeout);
util::Result<std::size_t> send(const Socket& socket, util::ByteView bytes);
util::Result<std::size_t> receive(const Socket& socket, std::span<std::uint8_t> buffer);
util::Result<std::uint64_t> pending_bytes(const Socket& socket);
util::Result<void> shutdown_both(const Socket& socket);
util::Result<void> close_socket(Socket socket);
std::uint64_t socket_identifier(const Socket& socket);

#ifdef KESTRANE_TEST_HOOKS
// The crash model's two reaches into the drives (a backend also reports its
// writes and flushes while detail::crash_recording() is on): everything under
// the drives root in force as it stands, and the drives root rewritten to
// hold exactly what an image holds.
detail::TreeImage read_drives_tree();
void write_drives_tree(const detail::TreeImage& image);
#endif

// Child processes are started by spawn/exec only, never by a bare fork that
// goes on running this program: a share lock belongs to an open file
// description, which a fork shares, so a forked child would hold every file
// its parent holds for as long as it lives. Every descriptor the seam opens is
// close-on-exec, so an exec'd child starts holding nothing.
struct ChildObject;
// No working folder: the starter's own; its hold, when given, is what the
// child enters on POSIX.
util::Result<StartedChild> start_child_program(const DrivePath& program, const std::vector<std::string>& arguments,
                                               const std::optional<DrivePath>& working_folder,
                                               const FileHandle* working_folder_hold,
                                               const std::vector<std::string>& environment, bool capture_errors,
                                               std::optional<util::ByteView> verified_image);
util::Result<std::optional<std::uint32_t>> child_exit_code(ChildProgram& child);
util::Result<void> terminate_child(ChildProgram& child);
util::Result<std::uint32_t> wait_for_child(ChildProgram& child);
util::Result<std::uint32_t> pipe_available(const FileHandle& pipe);
std::vector<std::string> environment_entries();

}  // namespace kestrane::platform::backend

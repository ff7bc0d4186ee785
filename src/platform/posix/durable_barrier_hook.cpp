/*
 * In test builds, counts every durable barrier the process reports and, per settings read from the
 * environment, appends a numbered trace line for each or ends the process at a chosen one.
 * note_durable_barrier holds one mutex for the whole call, so counts, trace lines and the kill
 * stay in order across threads. The settings are read once, at the first barrier, and later
 * changes to the environment are not seen.
 */
#include "platform/posix/durable_barrier_hook.h"

#ifdef KESTRANE_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::platform::posix {
namespace {

struct BarrierHook {
  std::optional<std::string> trace_path;
  std::optional<std::uint64_t> kill_at;
  std::uint64_t count = 0;
};

// Nothing for an unset variable, for text that is not wholly a decimal number (such as "3x" or "
// 3"), or for zero, so a kill count of 0 kills nothing.
std::optional<std::uint64_t> number_of(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size() || value == 0) return std::nullopt;
  return value;
}

BarrierHook read_settings() {
  BarrierHook hook;
  if (const char* trace = std::getenv("KESTRANE_TEST_BARRIER_TRACE"); trace != nullptr) hook.trace_path = trace;
  hook.kill_at = number_of(std::getenv("KESTRANE_TEST_KILL_AT_BARRIER"));
  return hook;
}

std::string host_path_of(int descriptor) {
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  std::array<char, 4096> target{};
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  // readlink writes no terminating nul, so only `length` bytes are taken; a failed or empty read
  // gives "?".
  return length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : std::string("?");
}

void append_line(const std::string& path, const std::string& line) {
  const int trace = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (trace < 0) std::abort();  // a test asked for a trace it cannot have
  const bool whole = ::write(trace, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(trace);
  // A partly written line aborts too, so a test never reads a trace that silently lacks a barrier.
  if (!whole) std::abort();
}

std::string_view kind_name(DurableBarrier barrier) {
  switch (barrier) {
    case DurableBarrier::file_flushed:
      return "file-flushed";
    case DurableBarrier::folder_created:
      return "folder-created";
    case DurableBarrier::folder_flushed:
      return "folder-flushed";
    case DurableBarrier::folder_renamed:
      return "folder-renamed";
    case DurableBarrier::volume_flushed:
      return "volume-flushed";
  }
  return "?";
}

}  // namespace

void note_durable_barrier(DurableBarrier barrier, int descriptor, std::string_view name) {
  static std::mutex mutex;
  // A function-local static is initialised once, on the first call, even with several threads.
  static BarrierHook hook = read_settings();
  const std::lock_guard<std::mutex> lock(mutex);
  ++hook.count;
  if (hook.trace_path) {
    std::string path = host_path_of(descriptor);
    if (!name.empty()) path += "/" + std::string(name);
    append_line(*hook.trace_path,
                std::to_string(hook.count) + " " + std::string(kind_name(barrier)) + " " + path + "\n");
  }
  // An unset kill_at compares unequal to every count. Because the count goes up first,
  // KESTRANE_TEST_KILL_AT_BARRIER=3 kills right after the third barrier's trace line is written.
  if (hook.kill_at == hook.count) ::kill(::getpid(), SIGKILL);
}

}  // namespace kestrane::platform::posix
#endif

#include "platform/fault_injection.h"

#include "platform/fault_points.h"

#ifdef KESTRANE_TEST_HOOKS
#include <mutex>
#include <utility>
#include <vector>
#endif

namespace kestrane::platform {

std::string_view fault_kind_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::open:
      return "open";
    case FaultKind::create:
      return "create";
    case FaultKind::read:
      return "read";
    case FaultKind::write:
      return "write";
    case FaultKind::seek:
      return "seek";
    case FaultKind::flush:
      return "flush";
    case FaultKind::file_info:
      return "file_info";
    case FaultKind::create_directory:
      return "create_directory";
    case FaultKind::list_directory:
      return "list_directory";
    case FaultKind::rename:
      return "rename";
    case FaultKind::security:
      return "security";
    case FaultKind::random:
      return "random";
    case FaultKind::stdin_peek:
      return "stdin_peek";
    case FaultKind::stdin_read:
      return "stdin_read";
    case FaultKind::stdout_write:
      return "stdout_write";
    case FaultKind::thread_start:
      return "thread_start";
  }
  return "unknown";
}

#ifdef KESTRANE_TEST_HOOKS
namespace {

struct PlannedFault {
  FaultKind kind;
  std::uint64_t nth;
  std::uint32_t windows_error;
  std::optional<std::size_t> kept_bytes;  // set for a torn write
};

struct PlannedAction {
  FaultKind kind;
  std::uint64_t nth;
  std::function<void()> action;
};

struct FaultState {
  std::mutex mutex;
  std::array<std::uint64_t, all_fault_kinds.size()> calls{};
  std::vector<PlannedFault> faults;
  std::vector<PlannedAction> actions;
};

FaultState& state() {
  static FaultState instance;
  return instance;
}

std::size_t index_of(FaultKind kind) { return static_cast<std::size_t>(kind); }

// Counts the call, runs an action planned for it, and returns the fault planned for it.
std::optional<PlannedFault> count_call(FaultKind kind) {
  FaultState& s = state();
  std::function<void()> action;
  std::optional<PlannedFault> fault;
  {
    std::lock_guard lock(s.mutex);
    const std::uint64_t call = ++s.calls[index_of(kind)];
    for (auto& planned : s.actions) {
      if (planned.kind == kind && planned.nth == call) action = std::exchange(planned.action, nullptr);
    }
    for (const auto& planned : s.faults) {
      if (planned.kind == kind && planned.nth == call) fault = planned;
    }
  }
  if (action) action();  // outside the lock: the action may call the seam itself
  return fault;
}

}  // namespace

namespace faults {

void reset() {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.fill(0);
  s.faults.clear();
  s.actions.clear();
}

std::uint64_t calls(FaultKind kind) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  return s.calls[index_of(kind)];
}

void fail_call(FaultKind kind, std::uint64_t nth, std::uint32_t windows_error) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  s.faults.push_back({kind, nth, windows_error, std::nullopt});
}

void tear_write(std::uint64_t nth, std::size_t kept_bytes, std::uint32_t windows_error) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  s.faults.push_back({FaultKind::write, nth, windows_error, kept_bytes});
}

void before_call(FaultKind kind, std::uint64_t nth, std::function<void()> action) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  s.actions.push_back({kind, nth, std::move(action)});
}

}  // namespace faults

namespace detail {

std::optional<std::uint32_t> injected_failure(FaultKind kind) {
  const auto fault = count_call(kind);
  if (!fault) return std::nullopt;
  return fault->windows_error;
}

std::optional<WriteFault> injected_write_fault() {
  const auto fault = count_call(FaultKind::write);
  if (!fault) return std::nullopt;
  return WriteFault{fault->kept_bytes.value_or(0), fault->windows_error};
}

}  // namespace detail
#endif

}  // namespace kestrane::platform

/*
 * Names each FaultKind as text and, in fault-injection builds, keeps one process-wide table of
 * call counters, planned effects, planned actions and an optional stop point, all under one mutex.
 * Tests plan through the faults functions; the detail functions, asked just before each real call,
 * all go through count_call, which bumps the kind's counter and looks up what is planned for
 * exactly that call number. effect_of then narrows the planned variant to the effects that the
 * asking call can play and drops the rest. In test-hook builds the table is seeded from the
 * environment when first built and writes its counts when destroyed.
 */
#include "platform/fault_injection.h"

#include "platform/fault_environment.h"
#include "platform/fault_points.h"
#include "platform/windows_numbers.h"

#ifdef KESTRANE_FAULT_INJECTION
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>
#endif

namespace kestrane::platform {

std::string_view fault_kind_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::open:
      return "open";
    case FaultKind::create:
      return "create";
    case FaultKind::create_lock:
      return "create_lock";
    case FaultKind::read:
      return "read";
    case FaultKind::write:
      return "write";
    case FaultKind::seek:
      return "seek";
    case FaultKind::flush:
      return "flush";
    case FaultKind::set_length:
      return "set_length";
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
    case FaultKind::socket_create:
      return "socket_create";
    case FaultKind::socket_connect:
      return "socket_connect";
    case FaultKind::socket_peer:
      return "socket_peer";
    case FaultKind::socket_option:
      return "socket_option";
    case FaultKind::socket_send:
      return "socket_send";
    case FaultKind::socket_receive:
      return "socket_receive";
    case FaultKind::socket_pending:
      return "socket_pending";
    case FaultKind::socket_shutdown:
      return "socket_shutdown";
    case FaultKind::socket_close:
      return "socket_close";
    case FaultKind::sid_convert:
      return "sid_convert";
    case FaultKind::token:
      return "token";
    case FaultKind::account_lookup:
      return "account_lookup";
    case FaultKind::known_folder:
      return "known_folder";
    case FaultKind::self_path:
      return "self_path";
    case FaultKind::child_start:
      return "child_start";
    case FaultKind::child_query:
      return "child_query";
    case FaultKind::child_terminate:
      return "child_terminate";
    case FaultKind::child_wait:
      return "child_wait";
    case FaultKind::pipe_peek:
      return "pipe_peek";
    case FaultKind::volume_open:
      return "volume_open";
    case FaultKind::volume_flush:
      return "volume_flush";
  }
  // Reached only for a value outside the enumerators, since each named kind returns inside the
  // switch.
  return "unknown";
}

#ifdef KESTRANE_FAULT_INJECTION
namespace {

using detail::FailedCall;
using detail::ReplacedCount;
using detail::ReplacedPeer;
using detail::ShortTransfer;
using detail::WriteFault;

using Effect = std::variant<FailedCall, WriteFault, ShortTransfer, ReplacedCount, ReplacedPeer>;

// A plan matches only the call whose count equals nth; a plan whose call number has already passed
// never fires until a reset restarts the count.
struct PlannedFault {
  FaultKind kind;
  std::uint64_t nth;
  Effect effect;
};

struct PlannedAction {
  FaultKind kind;
  std::uint64_t nth;
  std::function<void()> action;
};

struct CallPoint {
  FaultKind kind;
  std::uint64_t nth;
};

#ifdef KESTRANE_TEST_HOOKS
// With kept bytes the environment plans a tear; without them a plain failure, which a write still
// plays as a tear keeping 0 bytes.
Effect planned_effect(const detail::EnvironmentFault& fault) {
  if (fault.kept_bytes) return WriteFault{*fault.kept_bytes, fault.windows_error};
  return FailedCall{fault.windows_error};
}
#endif

struct FaultState {
  std::mutex mutex;
  // Indexed through index_of by the enum's value, which lines up with all_fault_kinds because that
  // array lists the kinds in declaration order.
  std::array<std::uint64_t, all_fault_kinds.size()> calls{};
  std::vector<PlannedFault> faults;
  std::vector<PlannedAction> actions;
  // The call point at which stopped is set; once set, stopped stays true until reset, whatever
  // kind later calls are.
  std::optional<CallPoint> stop;
  bool stopped = false;

#ifdef KESTRANE_TEST_HOOKS
  // A program run by a test starts with the fault its environment plans, and
  // tells at its exit what it called.
  FaultState() {
    const auto fault = detail::environment_fault();
    if (fault) faults.push_back({fault->kind, fault->nth, planned_effect(*fault)});
  }
  ~FaultState() { detail::write_call_counts(calls); }
  FaultState(const FaultState&) = delete;
  FaultState& operator=(const FaultState&) = delete;
#endif
};

// A function-local static, built at its first use (so the environment is read then) and destroyed
// at normal exit, when the test-hook destructor writes the counts.
FaultState& state() {
  static FaultState instance;
  return instance;
}

// Relies on the enumerators running from 0 without gaps, as they are declared.
std::size_t index_of(FaultKind kind) { return static_cast<std::size_t>(kind); }

void plan(FaultKind kind, std::uint64_t nth, Effect effect) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  // Plans are appended, never replaced; count_call keeps the last one that matches, so a later
  // plan for the same call wins.
  s.faults.push_back({kind, nth, effect});
}

// Counts the call, runs an action planned for it, and returns the fault planned for it.
std::optional<PlannedFault> count_call(FaultKind kind) {
  FaultState& s = state();
  std::function<void()> action;
  std::optional<PlannedFault> fault;
  {
    std::lock_guard lock(s.mutex);
    // Pre-increment makes the first call number 1, matching nth counted from 1.
    const std::uint64_t call = ++s.calls[index_of(kind)];
    if (s.stop && s.stop->kind == kind && s.stop->nth == call) s.stopped = true;
    // Every detail entry point can play FailedCall, so each stopped call fails with not_ready;
    // planned actions and faults are not looked at.
    if (s.stopped) return PlannedFault{kind, call, FailedCall{win_error::not_ready}};
    for (auto& planned : s.actions) {
      // Exchanging for nullptr empties the stored action, so it cannot run twice; if several
      // match, the last one found runs.
      if (planned.kind == kind && planned.nth == call) action = std::exchange(planned.action, nullptr);
    }
    for (const auto& planned : s.faults) {
      if (planned.kind == kind && planned.nth == call) fault = planned;
    }
  }
  // The counter was bumped first, so a seam call made inside the action is counted after this one.
  if (action) action();  // outside the lock: the action may call the seam itself
  return fault;
}

// Counts the call and returns the effect planned for it when it is one of
// `Playable`, the effects this kind of call can play; others are ignored.
template <typename Narrow, typename... Playable>
std::optional<Narrow> effect_of(FaultKind kind) {
  const auto fault = count_call(kind);
  if (!fault) return std::nullopt;
  return std::visit(
      [](const auto& effect) -> std::optional<Narrow> {
        using Planned = std::decay_t<decltype(effect)>;
        // True when the planned alternative is any of Playable; e.g. a ShortTransfer planned for
        // an open call is counted there, but injected_failure accepts only FailedCall and returns
        // nothing.
        if constexpr ((std::is_same_v<Planned, Playable> || ...)) {
          // Narrow is either the alternative itself or a variant holding it, so this constructs
          // the matching alternative.
          return Narrow(effect);
        } else {
          return std::nullopt;
        }
      },
      fault->effect);
}

}  // namespace

namespace faults {

void reset() {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  // Counters restart at 0, so nth in plans made after the reset counts from it.
  s.calls.fill(0);
  s.faults.clear();
  s.actions.clear();
  s.stop.reset();
  // Clearing stopped ends a stop_before_call; without it every later call would keep failing with
  // not_ready.
  s.stopped = false;
}

std::uint64_t calls(FaultKind kind) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  return s.calls[index_of(kind)];
}

void fail_call(FaultKind kind, std::uint64_t nth, std::uint32_t windows_error) {
  plan(kind, nth, FailedCall{windows_error});
}

void tear_write(std::uint64_t nth, std::size_t kept_bytes, std::uint32_t windows_error) {
  plan(FaultKind::write, nth, WriteFault{kept_bytes, windows_error});
}

void shorten_transfer(FaultKind kind, std::uint64_t nth, std::size_t max_bytes) {
  plan(kind, nth, ShortTransfer{max_bytes});
}

void replace_count(FaultKind kind, std::uint64_t nth, std::uint64_t count) { plan(kind, nth, ReplacedCount{count}); }

void replace_peer(std::uint64_t nth, std::optional<Ipv4Endpoint> peer) {
  plan(FaultKind::socket_peer, nth, ReplacedPeer{peer});
}

void before_call(FaultKind kind, std::uint64_t nth, std::function<void()> action) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  s.actions.push_back({kind, nth, std::move(action)});
}

void stop_before_call(FaultKind kind, std::uint64_t nth) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  s.stop = CallPoint{kind, nth};
}

}  // namespace faults

namespace detail {

std::optional<std::uint32_t> injected_failure(FaultKind kind) {
  // An ordinary call plays only a plain failure; any other planned effect is counted and ignored.
  const auto failed = effect_of<FailedCall, FailedCall>(kind);
  if (!failed) return std::nullopt;
  return failed->windows_error;
}

std::optional<WriteFault> injected_write_fault() {
  const auto fault = count_call(FaultKind::write);
  if (!fault) return std::nullopt;
  // A plain failure on a write becomes a tear keeping 0 bytes, so the caller writes nothing and
  // returns the error; a ShortTransfer or other effect planned for a write does nothing.
  if (const auto* failed = std::get_if<FailedCall>(&fault->effect)) return WriteFault{0, failed->windows_error};
  if (const auto* torn = std::get_if<WriteFault>(&fault->effect)) return *torn;
  return std::nullopt;
}

std::optional<TransferFault> injected_transfer_fault(FaultKind kind) {
  return effect_of<TransferFault, FailedCall, ShortTransfer, ReplacedCount>(kind);
}

std::optional<PeerFault> injected_peer_fault() {
  return effect_of<PeerFault, FailedCall, ReplacedPeer>(FaultKind::socket_peer);
}

}  // namespace detail
#endif

}  // namespace kestrane::platform

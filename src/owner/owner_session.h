#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/observation.h"
#include "exchange/plc_socket.h"
#include "journal/journal.h"
#include "localstate/data_roots.h"
#include "owner/session_clock.h"
#include "owner/step_outcome.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "profile/session_binding.h"
#include "profile/step_grammar.h"
#include "trust/write_confirmation.h"
#include "util/bytes.h"
#include "util/json_value.h"
#include "util/result.h"

namespace kestrane::owner {

// From this Unix second on a session's write confirmation may no longer be used.
inline constexpr std::int64_t kNoKeyTrustLimit = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kKeyTrustExpired = std::numeric_limits<std::int64_t>::min();

// Cleanup reasons the session gives itself.
inline constexpr std::string_view kIdleOriginalDeadline = "idle_original_deadline";
inline constexpr std::string_view kOwnerDrop = "owner_drop";

// The one operation session of an owner process: one operation, one PLC
// endpoint whose machine-wide lock it holds, one write journal, and at most
// one PLC socket in its life. It may act on the PLC only inside its deadline
// window, whose last 25 ms belong to closing the connection; a session
// recovered over an earlier journal never acts at all. The command layer owns
// it and ends it with drop_owner_session.
class OwnerSession {
 public:
  // Opens a new operation: proves the manifest and the built-in profile, holds
  // the manifest against the installed policies and the machine's state, takes
  // the endpoint's lock, and for a single write verifies and consumes its
  // confirmation; then creates the operation's journal. The window starts
  // before any file is read, so all of this is paid from the budget. Refused
  // from the comparison with the installed state on, the operation is left on
  // record as a journal holding one fence event that names the refusal.
  static util::Result<OwnerSession> open_new(localstate::LocalContext context, profile::SessionBinding binding,
                                             std::string manifest_sha256);

  // Opens a session over the journal an earlier process left for the same
  // manifest, as evidence: no window, no confirmation, no socket, no event.
  // Writes nothing but the endpoint's lock file when it was missing.
  // The binding and the pin are only compared with the journal's own, which
  // the session keeps.
  static util::Result<OwnerSession> recover_existing(localstate::LocalContext context,
                                                     const profile::SessionBinding& binding,
                                                     std::string_view manifest_sha256);

  OwnerSession(OwnerSession&&) noexcept = default;
  OwnerSession& operator=(OwnerSession&&) noexcept = default;
  OwnerSession(const OwnerSession&) = delete;
  OwnerSession& operator=(const OwnerSession&) = delete;
  ~OwnerSession() = default;

  // Fires once, when the window is used up to its reserve (or the clock lies
  // before its start): marks the session expired and closes an owned socket
  // through the local cleanup, else fences the journal. Reads the clock once
  // and allocates nothing when it does not fire.
  void watch_deadline();
  // How long a caller may wait before the watchdog is due; never zero, and
  // none when no deadline runs.
  std::optional<std::chrono::nanoseconds> remaining_before_reserve() const;
  // Stops the session for `reason`: closes an owned socket, fences the
  // journal, and records the close. Reports nothing.
  void fence(std::string_view reason);
  // The session's part of every response: eight members, keys in byte order.
  util::JsonValue status() const;

  // Closes an owned socket locally and journals the record of it; at most
  // once per session: later calls return the first result and do nothing.
  // Never fails; a failure to journal is reported inside the result.
  util::JsonValue cleanup_local(std::string_view reason);
  // Journals the record of a close that a fence or a refused step has just
  // made, and keeps its result as the session's cleanup.
  void record_local_close(const exchange::CloseFacts& facts, std::string_view reason);

  // A connect step succeeded: the session holds the connection from now on,
  // its one socket for its whole life.
  void hold_connected_socket(platform::Socket socket);

  // Carries out one step given as the bytes the supervising process sent. A
  // step the journal holds is answered from it; a new one is admitted only in
  // sequence and through the gate, and is journaled before and after the PLC
  // is touched. A step whose outcome is unresolved is never run again.
  util::Result<StepOutcome> execute_step(util::ByteView step_bytes);
  // Journals a step that admission or the gate refused; with `fence` the
  // operation stops: a held socket is closed and the journal fenced.
  util::Result<StepOutcome> reject_step(const journal::StepRequest& request, util::ByteView step_bytes, util::Code code,
                                        bool fence);
  // The bytes of the local cleanup or close record that ended execution: this
  // process's, else the journal's; none when there is neither.
  std::optional<util::Bytes> stored_cleanup_receipt() const;

  const journal::Journal& journal() const { return journal_; }
  const profile::SessionBinding& binding() const { return journal_.meta().binding; }
  const std::string& binding_sha256() const { return journal_.meta().binding_sha256; }
  const localstate::LocalContext& context() const { return context_; }
  const std::optional<DeadlineWindow>& deadline_window() const { return deadline_window_; }
  const std::optional<trust::ConfirmedWrite>& confirmed_write() const { return confirmed_write_; }
  std::int64_t key_trust_not_after_unix() const { return key_trust_not_after_unix_; }
  const std::vector<std::uint64_t>& quarantined_resource_ids() const { return quarantined_resource_ids_; }
  const std::optional<util::Bytes>& cleanup_record_bytes() const { return cleanup_record_bytes_; }
  bool deadline_expired() const { return deadline_expired_; }
  bool socket_opened() const { return socket_opened_; }
  bool socket_closed() const { return socket_closed_; }
  const profile::GrammarState& grammar() const { return grammar_; }
  // The receipt of a step whose observation or receipt did not become durable.
  std::optional<util::JsonValue> uncommitted_evidence() const;

 private:
  friend void drop_owner_session(OwnerSession session);

  struct Parts {
    localstate::LocalContext context;
    journal::Journal journal;
    platform::FileHandle endpoint_lock;
    std::optional<DeadlineWindow> deadline_window;
    std::optional<trust::ConfirmedWrite> confirmed_write;
    std::int64_t key_trust_not_after_unix = kNoKeyTrustLimit;
    bool socket_closed = false;
  };
  explicit OwnerSession(Parts parts);

  bool owns_socket() const { return socket_.has_value(); }
  // Takes the owned socket out and closes it, once; an identifier whose
  // release is not confirmed is quarantined. None when no socket was owned.
  std::optional<exchange::CloseFacts> close_owned_socket();
  util::JsonValue cleanup_without_socket();

  // Step execution: admission past the journal's own answer, the native
  // action of an admitted step, and its durable record.
  util::Result<void> admit_new_step(const journal::StepRequest& request);
  util::Result<StepOutcome> run_admitted_step(const journal::ParsedStep& step,
                                              const std::optional<profile::CheckedFrame>& checked);
  struct NativeResult;
  NativeResult run_native_action(const journal::StepRequest& request,
                                 const std::optional<profile::CheckedFrame>& checked);
  exchange::Observation open_connection();
  exchange::Observation close_connection();
  void settle_step(const journal::StepRequest& request, const NativeResult& result,
                   const std::optional<profile::CheckedFrame>& checked);
  util::JsonValue cleanup_closing_socket(std::string_view reason);

  // Declared first so that it is destroyed last: another process may lock the
  // endpoint only once everything else of the session is released.
  platform::FileHandle endpoint_lock_;
  localstate::LocalContext context_;
  journal::Journal journal_;
  std::vector<std::uint64_t> quarantined_resource_ids_;
  std::optional<util::Bytes> cleanup_record_bytes_;
  std::optional<DeadlineWindow> deadline_window_;
  profile::GrammarState grammar_;
  std::optional<trust::ConfirmedWrite> confirmed_write_;
  std::optional<util::JsonValue> cached_cleanup_;
  std::optional<util::Bytes> uncommitted_receipt_;  // built, not yet committed
  std::optional<exchange::PlcSocket> socket_;
  std::int64_t key_trust_not_after_unix_ = kNoKeyTrustLimit;
  // Named in every receipt; a session lives and dies in one process.
  std::uint32_t process_id_ = platform::current_process_id();
  bool socket_opened_ = false;
  bool socket_closed_ = false;
  bool deadline_expired_ = false;
};

// Releases the session: an owned socket is first cleaned up with
// "owner_drop"; the endpoint's lock is released last of all.
void drop_owner_session(OwnerSession session);

}  // namespace kestrane::owner

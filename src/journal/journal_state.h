#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/observation.h"
#include "journal/bounds.h"
#include "journal/events.h"
#include "journal/step_request.h"
#include "util/bytes.h"
#include "util/json_value.h"
#include "util/result.h"

namespace kestrane::journal {

// The operation a journal belongs to: the digest of its session binding and
// that binding's operation and epoch. Every step must name the same.
struct BindingIdentity {
  std::string binding_sha256;
  std::string operation_id;
  std::uint64_t epoch = 0;

  friend bool operator==(const BindingIdentity&, const BindingIdentity&) = default;
};

// A complete step as the journal gives it back.
struct StepRecord {
  StepRequest request;
  std::string original_step_sha256;  // of the step bytes as received
  exchange::Observation observation;
  util::Bytes receipt;

  friend bool operator==(const StepRecord&, const StepRecord&) = default;
};

// One admitted step. It moves forward only: intent, may, observation, receipt.
struct StepEntry {
  StepRequest request;
  util::Bytes original_step;         // always the compact form of `request`
  std::string original_step_sha256;  // its digest, as the may marker, the may event and the record name it
  bool may = false;
  std::optional<exchange::Observation> observation;
  std::optional<util::Bytes> receipt;

  bool complete() const { return observation.has_value() && receipt.has_value(); }
  // The step's record once it is complete; none before.
  std::optional<StepRecord> completed_record() const;

  friend bool operator==(const StepEntry&, const StepEntry&) = default;
};

// One step refused by policy, as its policy reject event filed it.
struct RejectEntry {
  std::string request_sha256;
  std::string code;
  std::uint64_t sequence = 0;
  bool fenced = false;

  // {"code","fenced","request_sha256","sequence"}, as query_exact reports it.
  util::JsonValue to_value() const;

  friend bool operator==(const RejectEntry&, const RejectEntry&) = default;
};

// Keyed by io_id, compared as exact byte strings.
using StepMap = std::map<std::string, StepEntry, std::less<>>;
using RejectMap = std::map<std::string, RejectEntry, std::less<>>;

// What a journal's events have established, built one event at a time by the
// order rules. The same rules guard every append and replay every reopened
// journal, so a journal on disk never holds an event they refuse where it
// stands. Once fenced, a journal stays fenced, and its first reason stays.
class JournalState {
 public:
  explicit JournalState(BindingIdentity binding) : binding_(std::move(binding)) {}

  // The durable write of an event the rules admit, made before the state
  // changes; an error leaves the state as it was.
  using Commit = std::function<util::Result<void>()>;

  // Applies `event` when the rules admit it where the state stands; otherwise
  // the refusal's code, the state unchanged.
  util::Result<void> apply_event(const Event& event) {
    return apply_event(event, [] { return util::Result<void>{}; });
  }
  // The same, but only once `commit` succeeds, which runs only for an event
  // the rules admit: a failed commit's error leaves the state unchanged too,
  // so no working copy of the state is needed around a write.
  util::Result<void> apply_event(const Event& event, const Commit& commit);
  // The same for the intent event of `step`, without reading its bytes back
  // from the event.
  util::Result<void> apply_intent(const ParsedStep& step, const Commit& commit);
  // The same for the receipt event of `receipt`, without decoding the hex it
  // was just encoded to.
  util::Result<void> apply_receipt(std::string_view io_id, util::ByteView receipt, const Commit& commit);

  // Fences the state; `reason` is kept only when none is set yet.
  void fence(std::string_view reason);

  bool has_step_without_receipt() const;
  // Whether some admitted step meets `predicate`.
  template <typename Predicate>
  bool any_step(Predicate predicate) const {
    return std::any_of(steps_.begin(), steps_.end(), [&](const auto& step) { return predicate(step.second); });
  }
  // Execution has ended: fenced, or the socket was cleaned up locally.
  bool execution_ended() const { return fenced_ || !local_cleanups_.empty() || local_cleanup_receipt_.has_value(); }

  const BindingIdentity& binding() const { return binding_; }
  const StepMap& steps() const { return steps_; }
  const RejectMap& rejects() const { return rejects_; }
  const StepEntry* find_step(std::string_view io_id) const;
  const RejectEntry* find_reject(std::string_view io_id) const;
  std::uint64_t next_sequence() const { return next_sequence_; }
  std::uint64_t write_may_count() const { return write_may_count_; }
  bool fenced() const { return fenced_; }
  // Whether a fence event is among the events applied.
  bool fence_journaled() const { return fence_journaled_; }
  const std::optional<std::string>& fence_reason() const { return fence_reason_; }
  const std::vector<CleanupObservation>& local_cleanups() const { return local_cleanups_; }
  const std::optional<util::Bytes>& local_cleanup_receipt() const { return local_cleanup_receipt_; }

  friend bool operator==(const JournalState&, const JournalState&) = default;

 private:
  util::Result<void> apply(const Event::Intent& intent, const Commit& commit);
  util::Result<void> apply(const Event::May& may, const Commit& commit);
  util::Result<void> apply(const Event::Observation& observation, const Commit& commit);
  util::Result<void> apply(const Event::Receipt& receipt, const Commit& commit);
  util::Result<void> apply(const Event::PolicyReject& reject, const Commit& commit);
  util::Result<void> apply(const Event::Fence& fence_event, const Commit& commit);
  util::Result<void> apply(const Event::LocalCleanup& cleanup, const Commit& commit);
  util::Result<void> apply(const Event::LocalCleanupReceipt& receipt, const Commit& commit);
  // What an intent whose bytes agree with its request still has to pass, and its filing.
  util::Result<void> file_intent(const StepRequest& request, util::ByteView original_step, const Commit& commit);
  // What a receipt whose bytes are known still has to pass, and its filing.
  util::Result<void> file_receipt(std::string_view io_id, util::Bytes receipt, const Commit& commit);

  bool has_room_for_entry() const { return steps_.size() + rejects_.size() < kMaxJournalEntries; }
  bool admits_new_entry(std::string_view io_id, std::uint64_t sequence) const;
  StepEntry* mutable_step(std::string_view io_id);

  std::vector<CleanupObservation> local_cleanups_;
  std::optional<std::string> fence_reason_;
  std::optional<util::Bytes> local_cleanup_receipt_;
  BindingIdentity binding_;
  StepMap steps_;
  RejectMap rejects_;
  std::uint64_t next_sequence_ = 1;
  std::uint64_t write_may_count_ = 0;
  bool fenced_ = false;
  bool fence_journaled_ = false;
};

// The lower-case hex SHA-256 of the request's compact text: the request digest
// of its may marker and may event.
std::string request_sha256(const StepRequest& request);

}  // namespace kestrane::journal

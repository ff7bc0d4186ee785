#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "chained_log/chained_log.h"
#include "exchange/observation.h"
#include "journal/directory_records.h"
#include "journal/events.h"
#include "journal/journal_state.h"
#include "journal/journal_summary.h"
#include "journal/step_request.h"
#include "platform/file.h"
#include "profile/session_binding.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::journal {

using JournalLog = chained_log::ChainedLog<Event, JournalMeta>;

// What admitting a step gave: its intent is now journaled, or the journal held
// the very same step complete already and nothing was appended.
struct AdmitOutcome {
  struct Admitted {
    // The digest the journal took of the step's bytes when it applied the
    // intent: what its may event, its receipt and its record name.
    std::string original_step_sha256;
    friend bool operator==(const Admitted&, const Admitted&) = default;
  };
  struct Completed {
    StepRecord record;
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  std::variant<Admitted, Completed> value;
};

// What the journal knows of a step given as its bytes.
struct RequeryOutcome {
  // Admitted with these bytes, with its observation and receipt.
  struct Complete {
    StepRecord record;
  };
  // Admitted with these bytes and let reach the PLC; what happened is not journaled.
  struct MayUnknown {};
  // Admitted with these bytes and nothing more: it never reached the PLC.
  struct IntentOnly {};
  // Refused by policy under these bytes.
  struct Rejected {
    RejectEntry entry;
  };
  // Neither a step nor a policy reject holds its io_id.
  struct Absent {};

  std::variant<Complete, MayUnknown, IntentOnly, Rejected, Absent, util::ErrorCode> value;
};

// The write journal of one PLC operation: its directory's chained log of
// events, with the state those events established. Every event passes the
// order rules before anything is written and counts only once it is
// durable; a refused event is never written, a fence takes its place. A
// journal holds one fence event at most: once one is on disk, a further fence
// changes nothing a reader could see and appends nothing. The log
// and every may-marker file stay held without sharing until the journal is
// dropped; a created journal holds its directory too, in which it makes its
// may-marker files. A reopened journal is evidence only: it takes no further
// event.
class Journal {
 public:
  // Creates `dir` (new; its parent must exist) for the operation that
  // `binding` describes. `binding_sha256` is the digest of the binding's
  // compact form, as the manifest pin gives it; it is stored as given.
  static util::Result<Journal> create(std::string_view dir, std::string journal_id,
                                      const profile::SessionBinding& binding, std::string binding_sha256);

  // Opens the journal in `dir` again, proves its binding, replays its events
  // under the order rules and proves each may marker against its step. Fences
  // in memory whatever it cannot show resolved. Writes nothing. With
  // TailPolicy::cut_unacknowledged it reads past an unacknowledged tail and
  // holds it for cut_unacknowledged_tail: only a later owner process of the
  // operation, holding its endpoint's lock, may.
  static util::Result<Journal> reopen(std::string_view dir,
                                      chained_log::TailPolicy tail = chained_log::TailPolicy::refuse);
  // Cuts the tail that reopen held, once the caller's own checks of the
  // journal passed; a refused caller leaves it as it was.
  util::Result<void> cut_unacknowledged_tail() { return log_.cut_unacknowledged_tail(); }

  // Journals `event` when the order rules admit it; a refused event is
  // replaced on disk by a "JOURNAL_STATE_RULE_REFUSED" fence, unless a fence
  // is on disk already.
  util::Result<void> append_event(const Event& event);

  // The intent of `step`.
  util::Result<AdmitOutcome> admit_step(const ParsedStep& step);
  // The may-marker file, written and flushed, then the may event: after this
  // the step may reach the PLC. A failure of either fences the journal and
  // poisons its log.
  util::Result<void> record_may(std::string_view io_id);
  util::Result<void> record_observation(std::string_view io_id, exchange::Observation observation);
  util::Result<StepRecord> commit_receipt(std::string_view io_id, util::ByteView receipt);
  util::Result<RejectEntry> record_policy_reject(std::string_view io_id, std::uint64_t sequence,
                                                 util::ByteView step_bytes, std::string_view code, bool fenced);
  // Fences at once in memory, then journals the fence unless the journal
  // holds one already.
  util::Result<void> fence(std::string_view reason);

  bool has_step_without_receipt() const { return state_.has_step_without_receipt(); }

  // Read-only views; they work alike on fenced and reopened journals.
  RequeryOutcome requery_step(util::ByteView step_bytes) const;
  // The same for bytes read already, from the checks that follow their reading.
  RequeryOutcome requery_step(const ParsedStep& step) const;
  JournalSummary summary() const;

  const JournalState& state() const { return state_; }
  const std::string& dir() const { return log_.dir(); }
  const std::string& journal_id() const { return log_.log_id(); }
  const JournalMeta& meta() const { return log_.meta(); }
  // The digest that the next event would name as its predecessor.
  const std::string& chain_head() const { return log_.head(); }
  std::uint64_t record_count() const { return log_.records().size(); }
  bool reopened() const { return reopened_; }

 private:
  Journal(JournalLog log, JournalState state, platform::FileHandle folder, bool reopened)
      : log_(std::move(log)), state_(std::move(state)), folder_(std::move(folder)), reopened_(reopened) {}

  // What applying an event with its append came to.
  enum class Applied { done, refused_by_rules, append_failed };
  // The rules an event is applied by, given the commit that appends it.
  using ApplyRules = std::function<util::Result<void>(const JournalState::Commit&)>;
  // Applies `event` by `apply` once the rules admit it and its append is
  // durable; a refusal or a failed append leaves the state as it was, and a
  // failed append also fences it.
  Applied apply_appended(const Event& event, util::Result<void>& result, const ApplyRules& apply);
  // append_event's work, with the rules given.
  util::Result<void> append_applied(const Event& event, const ApplyRules& apply);
  // Appends a fence event for `reason` unless one is journaled already.
  util::Result<void> journal_fence(std::string_view reason);
  util::Result<void> create_may_marker_file(const std::string& name, util::ByteView bytes);

  JournalLog log_;
  JournalState state_;
  // The journal's directory, where may-marker files are made; none when reopened.
  platform::FileHandle folder_;
  bool reopened_ = false;
};

}  // namespace kestrane::journal

// The journal's log is instantiated once, in journal_reopen.cpp, rather than
// in every file that appends to it.
namespace kestrane::chained_log {
extern template class ChainedLog<journal::Event, journal::JournalMeta>;
}  // namespace kestrane::chained_log

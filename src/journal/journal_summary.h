#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_value.h"

namespace kestrane::journal {

// A journal's classification, the first that applies in this order.
enum class JournalStatus : std::uint8_t {
  unknown_fenced,              // fenced, whatever its steps
  may_dispatched_unresolved,   // a step may have reached the PLC and has no receipt
  initialized_no_effect,       // no step admitted (policy rejects do not count)
  intent_committed_no_effect,  // a step admitted that never reached the PLC
  receipts_committed,          // every step has its receipt
};

constexpr std::array<std::string_view, 5> kJournalStatusNames = {"UNKNOWN_FENCED", "MAY_DISPATCHED_UNRESOLVED",
                                                                 "INITIALIZED_NO_EFFECT", "INTENT_COMMITTED_NO_EFFECT",
                                                                 "RECEIPTS_COMMITTED"};

constexpr std::string_view journal_status_name(JournalStatus status) {
  return kJournalStatusNames[static_cast<std::size_t>(status)];
}

// A journal's facts as the owner status reports them.
struct JournalSummary {
  JournalStatus status = JournalStatus::initialized_no_effect;
  std::string journal_id;
  std::string binding_sha256;
  bool fenced = false;
  std::optional<std::string> fence_reason;
  bool reopened = false;
  // Not fenced, not reopened, and no local cleanup or its receipt recorded.
  bool execution_admission_allowed = false;
  std::uint64_t record_count = 0;
  std::string chain_head;
  std::uint64_t step_count = 0;
  std::uint64_t rejected_count = 0;
  std::uint64_t local_cleanup_count = 0;

  // An object of the twelve members, `fence_reason` null when absent.
  util::JsonValue to_value() const;

  friend bool operator==(const JournalSummary&, const JournalSummary&) = default;
};

}  // namespace kestrane::journal

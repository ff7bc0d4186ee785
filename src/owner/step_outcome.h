#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "journal/journal_state.h"
#include "util/bytes.h"

namespace kestrane::owner {

// What a step command gives back when it does not fail.
struct StepOutcome {
  // Executed now, or found complete in the journal.
  struct Completed {
    journal::StepRecord record;
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  // Refused now, or found refused in the journal.
  struct Rejected {
    journal::RejectEntry entry;
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };
  // A close that came after the session's execution had ended: the bytes of
  // the local cleanup or close record that ended it, when there is one.
  struct CleanupReceipt {
    std::optional<util::Bytes> bytes;
    friend bool operator==(const CleanupReceipt&, const CleanupReceipt&) = default;
  };

  std::variant<Completed, Rejected, CleanupReceipt> value;

  friend bool operator==(const StepOutcome&, const StepOutcome&) = default;
};

// The fence reason of a step whose outcome is not clean: its fault, else
// "NATIVE_STEP_UNRESOLVED".
std::string_view unresolved_reason(const std::optional<std::string>& fault);

}  // namespace kestrane::owner

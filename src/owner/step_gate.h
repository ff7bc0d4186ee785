#pragma once

#include <cstdint>
#include <optional>

#include "journal/step_request.h"
#include "owner/session_clock.h"
#include "profile/check_frame.h"
#include "util/error_code.h"
#include "util/result.h"

// Whether a step that admission let through may run, decided before anything
// is written for it. The gate writes nothing and never touches the PLC.
namespace kestrane::owner {

class OwnerSession;

// A refused step. Without `fence` the refusal has no effect and the operation
// may go on with its next sequence number; with it the operation stops.
struct GateRefusal {
  util::Code code;
  bool fence = true;

  friend bool operator==(const GateRefusal&, const GateRefusal&) = default;
};

// None when the step may run; an exchange that may run leaves the frame to
// send in `checked`. The first rule of the step's action that applies decides.
std::optional<GateRefusal> gate_step(const journal::StepRequest& request, const OwnerSession& session,
                                     const DeadlineWindow& window, std::optional<profile::CheckedFrame>& checked);

// A write frame held once more against the session's confirmation, its time
// and key, the installed site policy and the ledger entry that consumed it.
util::Result<void> check_step_confirmation(const OwnerSession& session, const journal::StepRequest& request,
                                           const profile::CheckedFrame& frame);

// Whether the time left before the deadline covers the close reserve and one
// exchange, or two for a write (its readback must still fit).
bool budget_allows(std::uint64_t close_reserve_ms, std::uint64_t exchange_min_ms, const DeadlineWindow& window,
                   bool write);

}  // namespace kestrane::owner

/*
 * Decides, per action, whether an admitted step may run, answering with a refusal and whether it
 * also fences, or with none. An exchange passes through shape, socket, grammar kind, profile
 * frame, receive-length, grammar, write confirmation and budget checks in that order, and only if
 * all of them pass is `checked` filled with the frame. Budget refusals and a close without an open
 * never fence; every other refusal does. A close is held to no budget.
 */
#include "owner/step_gate.h"

#include "exchange/codes.h"
#include "journal/codes.h"
#include "owner/codes.h"
#include "owner/owner_session.h"
#include "platform/clock.h"
#include "profile/codes.h"
#include "profile/frame_kind.h"

namespace kestrane::owner {
namespace {

using journal::StepAction;

GateRefusal refuse_and_fence(util::Code code) { return GateRefusal{code, true}; }
GateRefusal refuse(util::Code code) { return GateRefusal{code, false}; }

// Open must come first: no socket opened or closed yet and the grammar still before_open. It needs
// time for the close reserve plus one exchange minimum.
std::optional<GateRefusal> gate_open(const OwnerSession& session, const DeadlineWindow& window) {
  if (session.socket_opened() || session.socket_closed())
    return refuse_and_fence(codes::OPEN_AFTER_CLEANUP_OR_REPEATED);
  if (session.grammar().phase != profile::GrammarPhase::before_open) {
    return refuse_and_fence(codes::GRAMMAR_OPEN_NOT_FIRST_OR_REPEATED);
  }
  const profile::SessionBinding& binding = session.binding();
  if (!budget_allows(binding.close_reserve_ms, binding.exchange_min_ms, window, false)) {
    return refuse(exchange::codes::BUDGET_INSUFFICIENT_NO_EFFECT);
  }
  return std::nullopt;
}

// The sequence rule of the frame's place in the operation: the initial frame
// carries none that is checked, cpu carries 0, every later frame the next number.
util::Result<profile::CheckedFrame> check_against_profile(const journal::StepRequest& request,
                                                          const profile::GrammarState& grammar) {
  // The kind is present, because gate_exchange refuses a request without one before calling this.
  const profile::FrameKind kind = *request.frame_kind;
  if (kind == profile::FrameKind::initial) return profile::check_frame(kind, request.full_frame, false, 0);
  if (kind == profile::FrameKind::cpu) return profile::check_frame(kind, request.full_frame, true, 0);
  return profile::check_frame(kind, request.full_frame, true, grammar.frame_sequence);
}

std::optional<GateRefusal> gate_exchange(const journal::StepRequest& request, const OwnerSession& session,
                                         const DeadlineWindow& window, std::optional<profile::CheckedFrame>& checked) {
  if (!request.frame_kind) return refuse_and_fence(journal::codes::STEP_ACTION_SHAPE);
  if (!session.socket_opened() || session.socket_closed()) return refuse_and_fence(codes::SOCKET_NOT_OPEN);
  const profile::GrammarState& grammar = session.grammar();
  // The grammar checks the frame kind before the frame bytes are checked against the profile.
  if (auto by_kind = grammar.check_kind(*request.frame_kind); !by_kind) return refuse_and_fence(by_kind.error().code);
  auto frame = check_against_profile(request, grammar);
  if (!frame) return refuse_and_fence(frame.error().code);
  // A missing expected length fails just like a differing one.
  if (!request.expected_rx_len || *request.expected_rx_len != frame->expected_rx_len) {
    return refuse_and_fence(codes::RX_LEN_CROSSCHECK_MISMATCH);
  }
  if (auto by_grammar = grammar.check(*frame); !by_grammar) return refuse_and_fence(by_grammar.error().code);
  const bool write = profile::is_write_kind(frame->kind);
  if (write) {
    // Only write kinds are held against the consumed confirmation.
    if (auto confirmed = check_step_confirmation(session, request, *frame); !confirmed) {
      return refuse_and_fence(confirmed.error().code);
    }
  }
  const profile::SessionBinding& binding = session.binding();
  if (!budget_allows(binding.close_reserve_ms, binding.exchange_min_ms, window, write)) {
    return refuse(exchange::codes::BUDGET_INSUFFICIENT_NO_EFFECT);
  }
  // Filled last, so any refusal leaves it empty.
  checked = std::move(*frame);
  return std::nullopt;
}

// A close is held to no time budget: closing is what the reserve is for.
std::optional<GateRefusal> gate_close(const OwnerSession& session) {
  // A close with no open is refused without a fence; a second close fences.
  if (!session.socket_opened()) return refuse(codes::CLOSE_WITHOUT_OPEN_NO_EFFECT);
  if (session.socket_closed()) return refuse_and_fence(profile::codes::GRAMMAR_STEP_AFTER_CLOSE);
  switch (session.grammar().phase) {
    case profile::GrammarPhase::before_open:
      return refuse_and_fence(codes::GRAMMAR_CLOSE_BEFORE_OPEN);
    case profile::GrammarPhase::closed:
      return refuse_and_fence(profile::codes::GRAMMAR_STEP_AFTER_CLOSE);
    case profile::GrammarPhase::opened:
    case profile::GrammarPhase::initial_done:
    case profile::GrammarPhase::exchanging:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<GateRefusal> gate_step(const journal::StepRequest& request, const OwnerSession& session,
                                     const DeadlineWindow& window, std::optional<profile::CheckedFrame>& checked) {
  switch (request.action) {
    case StepAction::open:
      return gate_open(session, window);
    case StepAction::exchange:
      return gate_exchange(request, session, window, checked);
    case StepAction::close:
      break;
  }
  return gate_close(session);
}

// Needs the close reserve plus one exchange minimum, or two for a write, measured to the deadline
// itself. With a 25 ms close reserve and a 100 ms minimum, a write needs 225 ms, so 200 ms left
// refuses it. Outside the window it always refuses.
bool budget_allows(std::uint64_t close_reserve_ms, std::uint64_t exchange_min_ms, const DeadlineWindow& window,
                   bool write) {
  const auto left = remaining_window(window, platform::monotonic_now()).remaining;
  if (!left) return false;
  const std::uint64_t need_ms = close_reserve_ms + exchange_min_ms * (write ? 2U : 1U);
  return *left >= std::chrono::milliseconds(static_cast<std::int64_t>(need_ms));
}

}  // namespace kestrane::owner

/*
 * Enforces the step order of one operation on a GrammarState that only moves forward. The gate
 * calls check_kind before holding a frame against the profile, then check on the checked frame.
 * advance records an exchange that ended clean, and close_status gives the verdict when a close
 * begins. Readbacks are matched against a private mapping from each written point to the one read
 * that shows it.
 */
#include "profile/step_grammar.h"

#include <cstdlib>

#include "profile/codes.h"

namespace kestrane::profile {
namespace {

// 255, one past the last sequence number. frame_sequence rests here once 254 frames have followed
// cpu, and every further exchange is refused.
constexpr std::uint8_t kSequenceExhausted = kLastSequence + 1;
constexpr std::uint32_t kBitReadBlock = 16;

struct Readback {
  FrameKind kind;
  ReadScope scope;
};

// The one read that shows exactly the point a write wrote: the D word itself,
// the block of 16 M bits holding the bit, or the 16 Y bits from Y0. No other
// device is written, so no other has a readback.
std::optional<Readback> readback_of(const WriteTarget& write) {
  // An M write at index 37 reads back the block starting at 37 / 16 * 16 = 32 with count 16. A Y
  // write always reads Y0 to Y15.
  switch (write.device) {
    case ProfileDevice::M:
      return Readback{FrameKind::read_M,
                      {ProfileDevice::M, write.index / kBitReadBlock * kBitReadBlock, kBitReadBlock}};
    case ProfileDevice::Y:
      return Readback{FrameKind::read_Y, {ProfileDevice::Y, 0, kBitReadBlock}};
    case ProfileDevice::D:
      return Readback{FrameKind::read_D, {ProfileDevice::D, write.index, 1}};
    case ProfileDevice::X:
    case ProfileDevice::clock:
      break;
  }
  return std::nullopt;
}

}  // namespace

util::Code close_status_name(GrammarCloseStatus status) {
  switch (status) {
    case GrammarCloseStatus::complete:
      return codes::COMPLETE;
    case GrammarCloseStatus::read_incomplete_at_close:
      return codes::READ_INCOMPLETE_AT_CLOSE;
    case GrammarCloseStatus::write_not_executed_at_close:
      return codes::WRITE_NOT_EXECUTED_AT_CLOSE;
    case GrammarCloseStatus::write_unconfirmed_at_close:
      return codes::WRITE_UNCONFIRMED_AT_CLOSE;
  }
  std::abort();  // not a value of the enumeration
}

GrammarState GrammarState::for_operation(OperationClass operation_class) {
  GrammarState state;
  state.single_write = operation_class == OperationClass::single_write;
  return state;
}

// Up to the exchanging phase, each phase admits exactly one next kind; before_open and closed
// admit none.
util::Result<void> GrammarState::check_kind(FrameKind kind) const {
  switch (phase) {
    case GrammarPhase::before_open:
      return codes::GRAMMAR_EXCHANGE_BEFORE_OPEN;
    case GrammarPhase::opened:
      if (kind != FrameKind::initial) return codes::GRAMMAR_INITIAL_REQUIRED;
      return {};
    case GrammarPhase::initial_done:
      if (kind != FrameKind::cpu) return codes::GRAMMAR_CPU_REQUIRED;
      return {};
    case GrammarPhase::exchanging:
      return check_exchanging(kind);
    case GrammarPhase::closed:
      break;
  }
  return codes::GRAMMAR_STEP_AFTER_CLOSE;
}

util::Result<void> GrammarState::check_exchanging(FrameKind kind) const {
  if (kind == FrameKind::initial || kind == FrameKind::cpu) return codes::GRAMMAR_REPEATED_INITIAL_OR_CPU;
  if (frame_sequence == kSequenceExhausted) return codes::GRAMMAR_SEQUENCE_EXHAUSTED;
  const bool write = is_write_kind(kind);
  // A single_write operation allows one write first, then one non-write, then only close.
  if (single_write) {
    if (!last_write) {
      if (!write) return codes::GRAMMAR_WRITE_REQUIRED_BEFORE_READ;
      return {};
    }
    if (readback_done) return codes::GRAMMAR_ONLY_CLOSE_AFTER_READBACK;
    if (write) return codes::GRAMMAR_SECOND_WRITE;
    return {};
  }
  if (write) return codes::GRAMMAR_WRITE_IN_READ_REFRESH;
  if (read_count >= kMaxReadsPerOperation) return codes::GRAMMAR_TOO_MANY_READS;
  return {};
}

util::Result<void> GrammarState::check(const CheckedFrame& frame) const {
  if (auto by_kind = check_kind(frame.kind); !by_kind) return by_kind;
  // The address check applies only to the read right after the committed write; check_kind already
  // refuses any frame after that.
  if (single_write && last_write && !readback_done) return check_readback(frame);
  return {};
}

util::Result<void> GrammarState::check_readback(const CheckedFrame& frame) const {
  if (!frame.read_scope) return codes::GRAMMAR_READBACK_SCOPE_MISSING;
  const std::optional<Readback> expected = readback_of(*last_write);
  // An X or clock write has no readback, so any read after it is refused.
  if (!expected || frame.kind != expected->kind || *frame.read_scope != expected->scope) {
    return codes::GRAMMAR_READBACK_NOT_SAME_ADDRESS;
  }
  return {};
}

void GrammarState::advance(const std::optional<WriteTarget>& write_target, FrameKind kind) {
  if (kind == FrameKind::initial) {
    phase = GrammarPhase::initial_done;
    return;
  }
  if (kind == FrameKind::cpu) {
    phase = GrammarPhase::exchanging;
    return;
  }
  // The sequence saturates at the exhausted value instead of wrapping to 0.
  if (frame_sequence != kSequenceExhausted) ++frame_sequence;
  if (is_write_kind(kind)) {
    last_write = write_target;
  } else if (single_write) {
    // In single_write, the only read that passes check is the readback, so reaching here marks it
    // done.
    readback_done = true;
  } else {
    ++read_count;
  }
}

GrammarCloseStatus GrammarState::close_status() const {
  if (single_write) {
    if (!last_write) return GrammarCloseStatus::write_not_executed_at_close;
    return readback_done ? GrammarCloseStatus::complete : GrammarCloseStatus::write_unconfirmed_at_close;
  }
  // A read refresh is complete only if cpu was reached and at least one read was committed. The
  // single_write branch does not look at the phase.
  if (phase != GrammarPhase::exchanging || read_count == 0) return GrammarCloseStatus::read_incomplete_at_close;
  return GrammarCloseStatus::complete;
}

}  // namespace kestrane::profile

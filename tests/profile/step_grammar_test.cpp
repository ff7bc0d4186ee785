/*
 * Tests the grammar that orders a session's frames: open, initial, cpu, then reads or one write
 * and its readback, then close. Each step is built from the profile's frame template, passed
 * through check_frame with the sequence number a self-numbering client would send, and then
 * through GrammarState::check and advance, as the gate runs them. `after` replays a legal list of
 * steps to a state. The tests then probe that state: the refusal code of each illegal next frame,
 * agreement of check_kind with check, saturation of the sequence counter, the readback's scope,
 * and the status a close would report.
 */
#include "profile/step_grammar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile/check_frame.h"
#include "profile/profile_table.h"
#include "profile_requests.h"
#include "support/result_code.h"

namespace kestrane::profile {
namespace {

using test_support::code_of;
using testing::frame_of;
using testing::put_u16;
using testing::put_u32;

// One step that ended clean, as the session moves the grammar after it. An
// exchange holds the request it sends, its sequence bytes still to be set.
struct Step {
  // Open and close steps carry no request; only exchanges have a kind and bytes that matter.
  enum class Action { open, exchange, close } action;
  FrameKind kind = FrameKind::initial;
  util::Bytes request;
};

const Step kOpen{Step::Action::open, FrameKind::initial, {}};
const Step kClose{Step::Action::close, FrameKind::initial, {}};

// The kind's template with its start and count set, so read(read_D, 1, 1) reads D1 alone and
// read(read_M, 32, 16) reads M32 through M47.
Step read(FrameKind kind, std::uint32_t start, std::uint16_t count) {
  util::Bytes request = frame_of(kind);
  put_u32(request, frame_offset::read_start, start);
  put_u16(request, frame_offset::read_count, count);
  return {Step::Action::exchange, kind, request};
}

Step write(FrameKind kind, std::uint32_t index, std::uint16_t value) {
  // Bit writes set the selector field to 0x0011 for Y and 0x0001 for every other bit kind; word
  // writes to D leave the field as the template has it.
  constexpr std::uint16_t kSelectsM = 0x0001;
  constexpr std::uint16_t kSelectsY = 0x0011;
  util::Bytes request = frame_of(kind);
  if (kind != FrameKind::write_word_D) {
    put_u16(request, frame_offset::bit_selector, kind == FrameKind::write_bit_Y ? kSelectsY : kSelectsM);
  }
  put_u32(request, frame_offset::write_index, index);
  put_u16(request, frame_offset::write_value, value);
  return {Step::Action::exchange, kind, request};
}

// A request of the kind that the profile passes: its template, or a write of 1 to point 1.
Step frame(FrameKind kind) {
  // Write kinds need a target, so they get index 1 and value 1; every other kind keeps its
  // template bytes unchanged.
  if (is_write_kind(kind)) return write(kind, 1, 1);
  return {Step::Action::exchange, kind, frame_of(kind)};
}

// The frame check as the gate runs it: the request carries the sequence number
// the client gave it, and is held against the one the grammar expects.
util::Result<CheckedFrame> checked_frame(const Step& step, std::uint8_t sent, std::uint8_t expected) {
  // Initial and cpu frames are literal: no sequence is written into them and the check expects 0.
  // The third argument is false only for the initial frame.
  const bool literal = step.kind == FrameKind::initial || step.kind == FrameKind::cpu;
  util::Bytes request = step.request;
  // Writes `sent` into the request, so a mismatch with `expected` is left for check_frame to find.
  if (!literal) testing::carry_sequence(request, sent);
  return check_frame(step.kind, request, step.kind != FrameKind::initial, literal ? 0 : expected);
}

const Step kInitial = frame(FrameKind::initial);
const Step kCpu = frame(FrameKind::cpu);
const Step kReadX = frame(FrameKind::read_X);
// A word write of 500 to D1, and the read of D1 with count 1 that is its only valid readback.
const Step kWriteD1 = write(FrameKind::write_word_D, 1, 500);
const Step kReadbackD1 = read(FrameKind::read_D, 1, 1);
const Step kWriteM37 = write(FrameKind::write_bit_M, 37, 1);
const Step kWriteY1 = write(FrameKind::write_bit_Y, 1, 1);

using Steps = std::vector<Step>;

// Takes `steps` by value so the shared prefixes such as kReady stay unchanged.
Steps concat(Steps steps, const Steps& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// The prefix every read or write needs: open, then initial, then cpu.
const Steps kReady = {kOpen, kInitial, kCpu};
// Eight reads over X, Y, M, D and the clock after kReady; a ninth read is refused with
// GRAMMAR_TOO_MANY_READS.
const Steps kEightReads = concat(
    kReady, {kReadX, frame(FrameKind::read_Y), read(FrameKind::read_M, 16, 48), read(FrameKind::read_D, 2, 1),
             frame(FrameKind::read_clock), kReadX, read(FrameKind::read_M, 48, 16), read(FrameKind::read_D, 0, 3)});

// Counts the numbered frames, which are the exchanges other than initial and cpu: kReady gives 0
// and kEightReads gives 8.
std::size_t frames_after_cpu(const Steps& steps) {
  std::size_t count = 0;
  for (const Step& step : steps) {
    if (step.action == Step::Action::exchange && step.kind != FrameKind::initial && step.kind != FrameKind::cpu) {
      ++count;
    }
  }
  return count;
}

// The sequence number a client that numbers its own frames gives the frame after `steps`.
std::uint8_t sent_after(const Steps& steps) {
  // After kReady this is kFirstSequence; after kReady plus kReadX it is kFirstSequence + 1. In
  // every legal replay it matches the grammar's counter.
  return static_cast<std::uint8_t>(kFirstSequence + frames_after_cpu(steps));
}

OperationClass operation(bool single_write) {
  return single_write ? OperationClass::single_write : OperationClass::read_refresh;
}

// Runs steps that must all be legal, each exchange checked by the profile and
// the grammar before it advances.
GrammarState after(bool single_write, const Steps& steps) {
  // The state starts from the operation class alone; phase and counter then move only through the
  // steps below.
  GrammarState state = GrammarState::for_operation(operation(single_write));
  // The steps already applied, so that sent_after gives the number the next frame carries.
  Steps done;
  for (const Step& step : steps) {
    switch (step.action) {
      case Step::Action::open:
        // Open and close set the phase directly without a check, as the session does without a
        // frame.
        state.phase = GrammarPhase::opened;
        break;
      case Step::Action::close:
        state.phase = GrammarPhase::closed;
        break;
      case Step::Action::exchange: {
        const auto frame = checked_frame(step, sent_after(done), state.frame_sequence);
        // A profile refusal means the step list is wrong, so replay stops and returns the state
        // reached so far.
        if (!frame) {
          ADD_FAILURE() << "profile, kind " << frame_kind_name(step.kind) << ": " << frame.error();
          return state;
        }
        const auto checked = state.check(*frame);
        // EXPECT rather than ASSERT: a grammar refusal is reported, and advance still runs, so the
        // replay goes on to the end.
        EXPECT_TRUE(checked) << "kind " << frame_kind_name(step.kind) << ": " << checked.error();
        state.advance(frame->write_target, frame->kind);
        break;
      }
    }
    done.push_back(step);
  }
  return state;
}

// Every legal order must reach closed, with the counter past one number per read or write. The bit
// cases cover points inside a 16-point block (M37 in M32..47, Y1 in Y0..15) and at its edges (M0,
// M63); the word case uses D0 and 65535.
TEST(StepGrammar, AcceptsEachLegalOrderToTheEnd) {
  struct Case {
    const char* name;
    bool single_write;
    Steps steps;
  };
  const Case cases[] = {
      {"one read", false, concat(kReady, {kReadX, kClose})},
      {"eight reads", false, concat(kEightReads, {kClose})},
      {"write D1, read D1", true, concat(kReady, {kWriteD1, kReadbackD1, kClose})},
      {"write M37, read M32..47", true, concat(kReady, {kWriteM37, read(FrameKind::read_M, 32, 16), kClose})},
      {"write M63, read M48..63", true,
       concat(kReady, {write(FrameKind::write_bit_M, 63, 0), read(FrameKind::read_M, 48, 16), kClose})},
      {"write M0, read M0..15", true,
       concat(kReady, {write(FrameKind::write_bit_M, 0, 1), read(FrameKind::read_M, 0, 16), kClose})},
      {"write Y1, read Y0..15", true, concat(kReady, {kWriteY1, read(FrameKind::read_Y, 0, 16), kClose})},
      {"write D0, read D0", true,
       concat(kReady, {write(FrameKind::write_word_D, 0, 65535), read(FrameKind::read_D, 0, 1), kClose})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GrammarState state = after(c.single_write, c.steps);
    EXPECT_EQ(state.phase, GrammarPhase::closed);
    // One more than the numbered frames: eight reads leave the counter at 9, and a write with its
    // readback leaves it at 3.
    EXPECT_EQ(std::size_t{state.frame_sequence}, 1 + frames_after_cpu(c.steps));
  }
}

// Each case replays `before` legally, then builds `next` with the number a client would send. The
// profile must pass that frame, so only the grammar can refuse it, and the grammar must refuse it
// with the given code.
TEST(StepGrammar, RefusesEachIllegalNextFrameWithItsCode) {
  struct Case {
    const char* name;
    bool single_write;
    Steps before;
    Step next;
    const char* code;
  };
  // For single_write: the state just after the write, and the state just after its readback.
  const Steps write_done = concat(kReady, {kWriteD1});
  const Steps readback_done = concat(kReady, {kWriteD1, kReadbackD1});
  const Case cases[] = {
      // Both classes, by phase.
      {"exchange before open", false, {}, kInitial, "GRAMMAR_EXCHANGE_BEFORE_OPEN"},
      {"exchange before open", true, {}, kInitial, "GRAMMAR_EXCHANGE_BEFORE_OPEN"},
      {"cpu first", false, {kOpen}, kCpu, "GRAMMAR_INITIAL_REQUIRED"},
      {"read first", true, {kOpen}, kReadX, "GRAMMAR_INITIAL_REQUIRED"},
      {"initial twice", false, {kOpen, kInitial}, kInitial, "GRAMMAR_CPU_REQUIRED"},
      {"write before cpu", true, {kOpen, kInitial}, kWriteD1, "GRAMMAR_CPU_REQUIRED"},
      {"cpu twice", false, kReady, kCpu, "GRAMMAR_REPEATED_INITIAL_OR_CPU"},
      {"initial again", true, kReady, kInitial, "GRAMMAR_REPEATED_INITIAL_OR_CPU"},
      {"after close", false, concat(kReady, {kReadX, kClose}), kReadX, "GRAMMAR_STEP_AFTER_CLOSE"},
      {"after close", true, concat(readback_done, {kClose}), kReadbackD1, "GRAMMAR_STEP_AFTER_CLOSE"},
      {"close right after open", false, {kOpen, kClose}, kInitial, "GRAMMAR_STEP_AFTER_CLOSE"},
      // read_refresh.
      {"a write", false, kReady, kWriteD1, "GRAMMAR_WRITE_IN_READ_REFRESH"},
      {"a ninth read", false, kEightReads, kReadX, "GRAMMAR_TOO_MANY_READS"},
      {"a write after eight reads", false, kEightReads, kWriteD1, "GRAMMAR_WRITE_IN_READ_REFRESH"},
      // single_write.
      {"a read first", true, kReady, kReadbackD1, "GRAMMAR_WRITE_REQUIRED_BEFORE_READ"},
      {"a second write", true, write_done, kWriteD1, "GRAMMAR_SECOND_WRITE"},
      {"a write of another kind", true, write_done, kWriteY1, "GRAMMAR_SECOND_WRITE"},
      {"a read after the readback", true, readback_done, kReadbackD1, "GRAMMAR_ONLY_CLOSE_AFTER_READBACK"},
      {"a write after the readback", true, readback_done, kWriteM37, "GRAMMAR_ONLY_CLOSE_AFTER_READBACK"},
      // The readback must read exactly the written point.
      {"D1 read from D0", true, write_done, read(FrameKind::read_D, 0, 2), "GRAMMAR_READBACK_NOT_SAME_ADDRESS"},
      {"D1 read with count 2", true, write_done, read(FrameKind::read_D, 1, 2), "GRAMMAR_READBACK_NOT_SAME_ADDRESS"},
      {"D1 read as M", true, write_done, read(FrameKind::read_M, 0, 16), "GRAMMAR_READBACK_NOT_SAME_ADDRESS"},
      {"D1 read as the clock", true, write_done, frame(FrameKind::read_clock), "GRAMMAR_READBACK_NOT_SAME_ADDRESS"},
      {"M37 read with count 32", true, concat(kReady, {kWriteM37}), read(FrameKind::read_M, 32, 32),
       "GRAMMAR_READBACK_NOT_SAME_ADDRESS"},
      {"M37 read from M16", true, concat(kReady, {kWriteM37}), read(FrameKind::read_M, 16, 16),
       "GRAMMAR_READBACK_NOT_SAME_ADDRESS"},
      {"M37 read as D", true, concat(kReady, {kWriteM37}), read(FrameKind::read_D, 0, 1),
       "GRAMMAR_READBACK_NOT_SAME_ADDRESS"},
      {"Y1 read as X", true, concat(kReady, {kWriteY1}), kReadX, "GRAMMAR_READBACK_NOT_SAME_ADDRESS"},
      {"Y1 read as M", true, concat(kReady, {kWriteY1}), read(FrameKind::read_M, 0, 16),
       "GRAMMAR_READBACK_NOT_SAME_ADDRESS"},
  };
  for (const Case& c : cases) {
    // Both operation classes share some case names, so the trace also names the class.
    SCOPED_TRACE(std::string(c.single_write ? "single_write: " : "read_refresh: ") + c.name);
    const GrammarState state = after(c.single_write, c.before);
    const auto frame = checked_frame(c.next, sent_after(c.before), state.frame_sequence);
    // Stops the case when the profile refuses, since the case would then say nothing about the
    // grammar.
    ASSERT_TRUE(frame) << frame.error();
    const auto checked = state.check(*frame);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, c.code);
    // Grammar refusals are rule failures, never operating-system errors.
    EXPECT_FALSE(checked.error().os_error);
  }
}

// For each state and every frame kind: when the kind rules alone refuse, the full check refuses
// with the same error. When check_kind allows a kind, the full check may still refuse it on
// address or scope, so nothing is asserted then.
TEST(StepGrammar, KindRulesAloneAgreeWithTheFullCheck) {
  struct Case {
    bool single_write;
    Steps steps;
  };
  // States run from never opened, through each phase of both classes, to closed.
  const Case states[] = {{false, {}},
                         {false, {kOpen}},
                         {false, {kOpen, kInitial}},
                         {false, kReady},
                         {false, concat(kReady, {kReadX})},
                         {false, kEightReads},
                         {false, concat(kReady, {kReadX, kClose})},
                         {true, kReady},
                         {true, concat(kReady, {kWriteD1})},
                         {true, concat(kReady, {kWriteM37})},
                         {true, concat(kReady, {kWriteD1, kReadbackD1})}};
  for (const Case& c : states) {
    const GrammarState state = after(c.single_write, c.steps);
    // Every index below kFrameKindCount is taken to map to a kind; the dereference relies on it.
    for (std::uint64_t index = 0; index < kFrameKindCount; ++index) {
      const FrameKind kind = *frame_kind_from_index(index);
      const auto by_kind = state.check_kind(kind);
      const auto checked = checked_frame(frame(kind), sent_after(c.steps), state.frame_sequence);
      ASSERT_TRUE(checked) << frame_kind_name(kind) << ": " << checked.error();
      const auto full = state.check(*checked);
      if (!by_kind) {
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error(), by_kind.error()) << frame_kind_name(kind);
      }
    }
  }
}

TEST(StepGrammar, SequenceNumbersSaturateAndAnExhaustedGrammarRefuses) {
  // One read after cpu leaves the counter at 2.
  GrammarState state = after(false, concat(kReady, {kReadX}));
  EXPECT_EQ(state.frame_sequence, 2);
  // An advance from kLastSequence leaves 255, and a further advance does not move it past 255.
  state.frame_sequence = kLastSequence;
  state.advance(std::nullopt, FrameKind::read_X);
  EXPECT_EQ(state.frame_sequence, 255);
  state.advance(std::nullopt, FrameKind::read_X);
  EXPECT_EQ(state.frame_sequence, 255);
  // The gate's kind rules refuse first; no frame numbered 255 passes the
  // profile, and one that passed with the last number is refused all the same.
  EXPECT_EQ(state.check_kind(FrameKind::read_X).error().code, "GRAMMAR_SEQUENCE_EXHAUSTED");
  // The profile refuses any frame numbered 255, even when 255 is the number it expects.
  EXPECT_EQ(code_of(checked_frame(kReadX, 255, 255)), "PROFILE_SEQUENCE_MISMATCH");
  // A frame with the last number passes the profile, but the exhausted grammar still refuses it.
  const auto last = checked_frame(kReadX, kLastSequence, kLastSequence);
  ASSERT_TRUE(last);
  EXPECT_EQ(state.check(*last).error().code, "GRAMMAR_SEQUENCE_EXHAUSTED");
  // A repeated cpu is still named as such first.
  const auto cpu = checked_frame(kCpu, 0, 0);
  ASSERT_TRUE(cpu);
  EXPECT_EQ(state.check(*cpu).error().code, "GRAMMAR_REPEATED_INITIAL_OR_CPU");
}

// The profile holds byte 2 against the grammar's counter: a frame that repeats
// an earlier number, or skips one, never reaches the grammar.
TEST(StepGrammar, TheProfileHoldsEachFrameToTheGrammarsNumber) {
  // The counter is 2, so sending 1 repeats a number and sending 3 skips one; only 2 passes.
  const GrammarState state = after(false, concat(kReady, {kReadX}));
  EXPECT_EQ(code_of(checked_frame(kReadX, 1, state.frame_sequence)), "PROFILE_SEQUENCE_MISMATCH");
  EXPECT_EQ(code_of(checked_frame(kReadX, 3, state.frame_sequence)), "PROFILE_SEQUENCE_MISMATCH");
  EXPECT_EQ(code_of(checked_frame(kReadX, 2, state.frame_sequence)), "OK");
}

// The profile gives every read its scope; a readback without one is refused
// all the same.
TEST(StepGrammar, AReadbackWithoutItsReadScopeIsRefused) {
  const Steps write_done = concat(kReady, {kWriteD1});
  const GrammarState state = after(true, write_done);
  // A readback that is valid in every other way, so that the missing scope is the only fault.
  auto frame = checked_frame(kReadbackD1, sent_after(write_done), state.frame_sequence);
  ASSERT_TRUE(frame);
  // Clearing the scope the profile filled in gives a frame that check_frame itself would not
  // produce.
  frame->read_scope.reset();
  EXPECT_EQ(state.check(*frame).error().code, "GRAMMAR_READBACK_SCOPE_MISSING");
}

TEST(StepGrammar, InitialAndCpuOnlyMoveThePhase) {
  // Initial and cpu move only the phase: the counter is still 1 after either.
  GrammarState state = after(true, {kOpen, kInitial});
  EXPECT_EQ(state.phase, GrammarPhase::initial_done);
  EXPECT_EQ(state.frame_sequence, 1);
  state = after(true, kReady);
  EXPECT_EQ(state.phase, GrammarPhase::exchanging);
  EXPECT_EQ(state.frame_sequence, 1);
  // Replays are deterministic: the same steps give an equal state.
  EXPECT_EQ(state, after(true, kReady));
  state = after(true, concat(kReady, {kWriteM37}));
  // A write records its target, but it neither counts as a read nor marks the readback done.
  EXPECT_EQ(state.last_write, (WriteTarget{ProfileDevice::M, 37, 1}));
  EXPECT_FALSE(state.readback_done);
  EXPECT_EQ(state.read_count, 0);
}

// The status a close would report at each point. read_refresh is incomplete until its first read.
// single_write is not executed before the write, unconfirmed after a write without a readback, and
// complete once read back.
TEST(StepGrammar, CloseStatusSaysHowFarTheOperationGot) {
  struct Case {
    const char* name;
    bool single_write;
    Steps before;
    GrammarCloseStatus status;
    const char* text;
  };
  const Case cases[] = {
      {"read_refresh right after open",
       false,
       {kOpen},
       GrammarCloseStatus::read_incomplete_at_close,
       "READ_INCOMPLETE_AT_CLOSE"},
      {"read_refresh after cpu, no read", false, kReady, GrammarCloseStatus::read_incomplete_at_close,
       "READ_INCOMPLETE_AT_CLOSE"},
      {"read_refresh after initial",
       false,
       {kOpen, kInitial},
       GrammarCloseStatus::read_incomplete_at_close,
       "READ_INCOMPLETE_AT_CLOSE"},
      {"read_refresh with one read", false, concat(kReady, {kReadX}), GrammarCloseStatus::complete, "COMPLETE"},
      {"read_refresh with eight reads", false, kEightReads, GrammarCloseStatus::complete, "COMPLETE"},
      {"single_write right after open",
       true,
       {kOpen},
       GrammarCloseStatus::write_not_executed_at_close,
       "WRITE_NOT_EXECUTED_AT_CLOSE"},
      {"single_write after cpu", true, kReady, GrammarCloseStatus::write_not_executed_at_close,
       "WRITE_NOT_EXECUTED_AT_CLOSE"},
      {"single_write never read back", true, concat(kReady, {kWriteD1}), GrammarCloseStatus::write_unconfirmed_at_close,
       "WRITE_UNCONFIRMED_AT_CLOSE"},
      {"single_write read back", true, concat(kReady, {kWriteD1, kReadbackD1}), GrammarCloseStatus::complete,
       "COMPLETE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The steps stop short of kClose, so the status is read from the state the close would find.
    const GrammarCloseStatus status = after(c.single_write, c.before).close_status();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(close_status_name(status), c.text);
  }
}

}  // namespace
}  // namespace kestrane::profile

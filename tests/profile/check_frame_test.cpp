/*
 * Table-driven tests of check_frame, which validates a request frame of a given kind against its
 * template. It checks size, declared length, fixed bytes, sequence, reference and each kind's own
 * ranges, and returns a result code or the accepted frame's details. call_of builds the arguments
 * the grammar would pass at sequence 1, and small helpers rewrite fields at their offsets. One
 * table changes a single position per row, and a few rows combine two faults to fix which check
 * runs first. A sweep flips every byte of every kind to find the fixed positions, and a last table
 * checks what an accepted frame carries.
 */
#include "profile/check_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "profile/profile_table.h"
#include "profile_requests.h"
#include "support/result_code.h"
#include "support/test_hex.h"

namespace kestrane::profile {
namespace {

using testing::frame_of;
using testing::put_u16;
using testing::put_u32;
using util::Bytes;

// The arguments the grammar passes for a kind at sequence 1.
struct Call {
  // The kind the caller declares, which may differ from the kind the frame was built as.
  FrameKind kind;
  Bytes frame;
  // Whether the caller asks for the sequence to be checked.
  bool sequenced = true;
  // The sequence number the caller expects the frame to carry.
  std::uint8_t expected = 1;
};

Call call_of(FrameKind kind) {
  // initial is never sequenced; cpu is sequenced but expects 0, since its sequence bytes are fixed
  // in its template.
  if (kind == FrameKind::initial) return {kind, frame_of(kind), false, 0};
  if (kind == FrameKind::cpu) return {kind, frame_of(kind), true, 0};
  // Every other kind expects 1, the sequence its template carries, so an unedited template passes.
  return {kind, frame_of(kind), true, 1};
}

std::string code_of(const Call& call) {
  // Reduced to the result's code name ("OK" on success), so table rows compare plain strings.
  return test_support::code_of(check_frame(call.kind, call.frame, call.sequenced, call.expected));
}

struct Row {
  const char* name;
  FrameKind kind;
  // Changes the fresh call_of arguments into the case the row tests.
  std::function<void(Call&)> edit;
  const char* code;
};

// Keeps sequence and reference in step: byte 2 carries the sequence and bytes 47–48 carry
// sequence+1. For example, 254 gives a reference of 255, and 255 gives 256, which still fits in 16
// bits, so that row fails on the sequence alone.
void set_sequence(Call& c, std::uint8_t byte2, std::uint8_t expected) {
  c.frame[2] = byte2;
  c.expected = expected;
  put_u16(c.frame, 47, static_cast<std::uint16_t>(expected + 1));
}

void read_range(Call& c, std::uint32_t start, std::uint16_t count) {
  // Start is 4 bytes at 63 and count is 2 bytes at 71.
  put_u32(c.frame, 63, start);
  put_u16(c.frame, 71, count);
}

void bit_write(Call& c, std::uint16_t selector, std::uint32_t index, std::uint16_t value) {
  // Selector is 2 bytes at 69, index is 4 bytes at 71, and value is 2 bytes at 85.
  put_u16(c.frame, 69, selector);
  put_u32(c.frame, 71, index);
  put_u16(c.frame, 85, value);
}

// For every kind the template passes, then each variable position is taken out of
// its rule; a few rows bring two faults together to show which test runs first.
const std::vector<Row>& rows() {
  using K = FrameKind;
  // Built once on first use and shared by later calls.
  static const std::vector<Row> table = {
      // Size and length come before everything.
      {"empty", K::read_X, [](Call& c) { c.frame.clear(); }, "PROFILE_FRAME_SIZE"},
      {"88 bytes", K::write_bit_M, [](Call& c) { c.frame.push_back(0); }, "PROFILE_FRAME_SIZE"},
      {"88 bytes declared initial", K::initial, [](Call& c) { c.frame.resize(88); }, "PROFILE_FRAME_SIZE"},
      {"cpu's 53 bytes declared read_X", K::read_X, [](Call& c) { c.frame = frame_of(FrameKind::cpu); },
       "PROFILE_FRAME_LENGTH"},
      {"a write declared read_M", K::read_M, [](Call& c) { c.frame = frame_of(FrameKind::write_bit_M); },
       "PROFILE_FRAME_LENGTH"},
      {"length before sequence", K::read_clock,
       [](Call& c) {
         // Both the length and the sequencing are wrong, and the length code wins.
         c.frame.pop_back();
         c.sequenced = false;
       },
       "PROFILE_FRAME_LENGTH"},
      // initial: no variable byte, never sequenced.
      {"initial", K::initial, [](Call&) {}, "OK"},
      {"initial sequenced", K::initial, [](Call& c) { c.sequenced = true; }, "PROFILE_SEQUENCE_MISMATCH"},
      {"initial with another byte", K::initial, [](Call& c) { c.frame[2] = 1; }, "PROFILE_FIXED_BYTE_MISMATCH"},
      // cpu: its sequence bytes are fixed in the template.
      {"cpu", K::cpu, [](Call&) {}, "OK"},
      {"cpu not sequenced", K::cpu, [](Call& c) { c.sequenced = false; }, "PROFILE_SEQUENCE_MISMATCH"},
      {"cpu expecting 1", K::cpu, [](Call& c) { c.expected = 1; }, "PROFILE_SEQUENCE_MISMATCH"},
      {"cpu carrying sequence 1", K::cpu, [](Call& c) { c.frame[2] = 1; }, "PROFILE_FIXED_BYTE_MISMATCH"},
      {"cpu with another reference", K::cpu, [](Call& c) { c.frame[47] = 2; }, "PROFILE_FIXED_BYTE_MISMATCH"},
      // The sequence and reference of every sequenced kind, shown on read_X.
      {"read_X", K::read_X, [](Call&) {}, "OK"},
      {"read_X at sequence 254", K::read_X, [](Call& c) { set_sequence(c, 254, 254); }, "OK"},
      {"read_X not sequenced", K::read_X, [](Call& c) { c.sequenced = false; }, "PROFILE_SEQUENCE_MISMATCH"},
      {"read_X carrying 2, 1 expected", K::read_X, [](Call& c) { c.frame[2] = 2; }, "PROFILE_SEQUENCE_MISMATCH"},
      {"read_X at sequence 255", K::read_X, [](Call& c) { set_sequence(c, 255, 255); }, "PROFILE_SEQUENCE_MISMATCH"},
      {"read_X at sequence 0", K::read_X, [](Call& c) { set_sequence(c, 0, 0); }, "PROFILE_SEQUENCE_MISMATCH"},
      {"read_X reference equal to the sequence", K::read_X, [](Call& c) { put_u16(c.frame, 47, 1); },
       "PROFILE_REFERENCE_MISMATCH"},
      {"read_X reference high byte", K::read_X, [](Call& c) { c.frame[48] = 1; }, "PROFILE_REFERENCE_MISMATCH"},
      {"read_X count byte is fixed", K::read_X, [](Call& c) { c.frame[71] = 32; }, "PROFILE_FIXED_BYTE_MISMATCH"},
      {"fixed byte before sequence", K::read_X,
       [](Call& c) {
         // Byte 61 is fixed for read_X and byte 2 is a wrong sequence; the fixed-byte code wins,
         // so fixed bytes are checked before the sequence.
         c.frame[2] = 9;
         c.frame[61] = 0x11;
       },
       "PROFILE_FIXED_BYTE_MISMATCH"},
      {"sequence before reference", K::read_X,
       [](Call& c) {
         // The sequence and the reference are both wrong; the sequence is checked first.
         c.frame[2] = 2;
         c.frame[47] = 9;
       },
       "PROFILE_SEQUENCE_MISMATCH"},
      {"read_Y", K::read_Y, [](Call&) {}, "OK"},
      {"read_Y reference", K::read_Y, [](Call& c) { put_u16(c.frame, 47, 3); }, "PROFILE_REFERENCE_MISMATCH"},
      {"read_clock", K::read_clock, [](Call&) {}, "OK"},
      {"read_clock sequence", K::read_clock, [](Call& c) { c.expected = 2; }, "PROFILE_SEQUENCE_MISMATCH"},
      {"read_clock reference", K::read_clock, [](Call& c) { put_u16(c.frame, 47, 0x0102); },
       "PROFILE_REFERENCE_MISMATCH"},
      // read_M: start and count.
      {"read_M template (0, 64)", K::read_M, [](Call&) {}, "OK"},
      {"read_M (16, 48) ends at 64", K::read_M, [](Call& c) { read_range(c, 16, 48); }, "OK"},
      {"read_M (48, 16)", K::read_M, [](Call& c) { read_range(c, 48, 16); }, "OK"},
      {"read_M (32, 48) ends beyond", K::read_M, [](Call& c) { read_range(c, 32, 48); },
       "PROFILE_READ_RANGE_OUTSIDE_HARD_LIMIT"},
      {"read_M start 8", K::read_M, [](Call& c) { read_range(c, 8, 16); }, "PROFILE_READ_RANGE_OUTSIDE_HARD_LIMIT"},
      {"read_M count 24", K::read_M, [](Call& c) { read_range(c, 0, 24); }, "PROFILE_READ_RANGE_OUTSIDE_HARD_LIMIT"},
      {"read_M start in its high byte", K::read_M, [](Call& c) { read_range(c, 0x01000010, 16); },
       "PROFILE_READ_RANGE_OUTSIDE_HARD_LIMIT"},
      {"read_M reference before range", K::read_M,
       [](Call& c) {
         // A range that is out of bounds plus a bad reference gives the reference code, so the
         // reference is checked before the range.
         read_range(c, 8, 24);
         c.frame[47] = 7;
       },
       "PROFILE_REFERENCE_MISMATCH"},
      {"read_M sequence", K::read_M, [](Call& c) { c.frame[2] = 3; }, "PROFILE_SEQUENCE_MISMATCH"},
      // read_D.
      {"read_D template (0, 3)", K::read_D, [](Call&) {}, "OK"},
      {"read_D (2, 1)", K::read_D, [](Call& c) { read_range(c, 2, 1); }, "OK"},
      {"read_D (1, 3) ends beyond", K::read_D, [](Call& c) { read_range(c, 1, 3); },
       "PROFILE_READ_RANGE_OUTSIDE_HARD_LIMIT"},
      {"read_D start 3", K::read_D, [](Call& c) { read_range(c, 3, 1); }, "PROFILE_READ_RANGE_OUTSIDE_HARD_LIMIT"},
      {"read_D count 0", K::read_D, [](Call& c) { read_range(c, 0, 0); }, "PROFILE_READ_RANGE_OUTSIDE_HARD_LIMIT"},
      {"read_D reference", K::read_D, [](Call& c) { c.frame[47] = 1; }, "PROFILE_REFERENCE_MISMATCH"},
      // write_bit_M: selector, index, value.
      {"write_bit_M template", K::write_bit_M, [](Call&) {}, "OK"},
      {"write_bit_M63 = 0", K::write_bit_M, [](Call& c) { bit_write(c, 0x0001, 63, 0); }, "OK"},
      {"write_bit_M64", K::write_bit_M, [](Call& c) { bit_write(c, 0x0001, 64, 1); },
       "PROFILE_WRITE_INDEX_OUTSIDE_HARD_LIMIT"},
      {"write_bit_M index in its high byte", K::write_bit_M, [](Call& c) { bit_write(c, 0x0001, 0x01000001, 1); },
       "PROFILE_WRITE_INDEX_OUTSIDE_HARD_LIMIT"},
      {"write_bit_M value 2", K::write_bit_M, [](Call& c) { bit_write(c, 0x0001, 5, 2); }, "PROFILE_WRITE_BIT_VALUE"},
      {"write_bit_M value in its high byte", K::write_bit_M, [](Call& c) { bit_write(c, 0x0001, 5, 0x0100); },
       "PROFILE_WRITE_BIT_VALUE"},
      {"write_bit_M selecting Y", K::write_bit_M, [](Call& c) { bit_write(c, 0x0011, 5, 1); },
       "PROFILE_WRITE_SELECTOR_KIND_MISMATCH"},
      {"write_bit_M selector 20 00", K::write_bit_M, [](Call& c) { bit_write(c, 0x0020, 5, 1); },
       "PROFILE_WRITE_SELECTOR_NOT_M_OR_Y"},
      {"write_bit_M selector 01 01", K::write_bit_M, [](Call& c) { bit_write(c, 0x0101, 5, 1); },
       "PROFILE_WRITE_SELECTOR_NOT_M_OR_Y"},
      {"selector before index", K::write_bit_M, [](Call& c) { bit_write(c, 0x0020, 64, 1); },
       "PROFILE_WRITE_SELECTOR_NOT_M_OR_Y"},
      {"index before value", K::write_bit_M, [](Call& c) { bit_write(c, 0x0001, 64, 2); },
       "PROFILE_WRITE_INDEX_OUTSIDE_HARD_LIMIT"},
      {"write_bit_M sequence", K::write_bit_M, [](Call& c) { c.expected = 2; }, "PROFILE_SEQUENCE_MISMATCH"},
      {"write_bit_M reference", K::write_bit_M, [](Call& c) { c.frame[47] = 3; }, "PROFILE_REFERENCE_MISMATCH"},
      // write_bit_Y: the shared template selects M, so a Y write must change it.
      {"write_bit_Y template selects M", K::write_bit_Y, [](Call&) {}, "PROFILE_WRITE_SELECTOR_KIND_MISMATCH"},
      {"write_bit_Y1 = 1", K::write_bit_Y, [](Call& c) { bit_write(c, 0x0011, 1, 1); }, "OK"},
      {"write_bit_Y2", K::write_bit_Y, [](Call& c) { bit_write(c, 0x0011, 2, 1); },
       "PROFILE_WRITE_INDEX_OUTSIDE_HARD_LIMIT"},
      {"write_bit_Y selector 20 00", K::write_bit_Y, [](Call& c) { bit_write(c, 0x0020, 1, 1); },
       "PROFILE_WRITE_SELECTOR_NOT_M_OR_Y"},
      {"write_bit_Y value 2", K::write_bit_Y, [](Call& c) { bit_write(c, 0x0011, 1, 2); }, "PROFILE_WRITE_BIT_VALUE"},
      // write_word_D: index and value; its selector bytes are fixed.
      {"write_word_D template", K::write_word_D, [](Call&) {}, "OK"},
      {"write_word_D1 = 65535", K::write_word_D,
       [](Call& c) {
         put_u32(c.frame, 71, 1);
         put_u16(c.frame, 85, 65535);
       },
       "OK"},
      {"write_word_D2", K::write_word_D, [](Call& c) { put_u32(c.frame, 71, 2); },
       "PROFILE_WRITE_INDEX_OUTSIDE_HARD_LIMIT"},
      {"write_word_D selector bytes are fixed", K::write_word_D, [](Call& c) { put_u16(c.frame, 69, 0x0001); },
       "PROFILE_FIXED_BYTE_MISMATCH"},
      {"write_word_D sequence", K::write_word_D, [](Call& c) { set_sequence(c, 255, 255); },
       "PROFILE_SEQUENCE_MISMATCH"},
      {"write_word_D reference", K::write_word_D, [](Call& c) { c.frame[48] = 1; }, "PROFILE_REFERENCE_MISMATCH"},
  };
  return table;
}

// Each row edits its own fresh call, so no row's change carries over into the next.
TEST(CheckFrame, TemplatesPassAndEachVariablePositionHasItsRule) {
  for (const Row& row : rows()) {
    Call call = call_of(row.kind);
    row.edit(call);
    EXPECT_EQ(code_of(call), row.code) << row.name;
  }
}

// The variable positions of each selector, as the format lists them.
std::set<std::size_t> variable_positions(FrameKind kind) {
  // Byte 2 holds the sequence and bytes 47–48 the reference, shared by every sequenced kind except
  // cpu.
  const std::set<std::size_t> sequence = {2, 47, 48};
  std::set<std::size_t> positions;
  switch (kind) {
    case FrameKind::initial:
    case FrameKind::cpu:
      // initial and cpu have no variable byte: any change to them is a fixed-byte fault.
      return {};
    case FrameKind::read_X:
    case FrameKind::read_Y:
    case FrameKind::read_clock:
      return sequence;
    case FrameKind::read_M:
    case FrameKind::read_D:
      // Start at 63–66 and count at 71–72.
      positions = {63, 64, 65, 66, 71, 72};
      break;
    case FrameKind::write_bit_M:
    case FrameKind::write_bit_Y:
      // Selector at 69–70, index at 71–74 and value at 85–86.
      positions = {69, 70, 71, 72, 73, 74, 85, 86};
      break;
    case FrameKind::write_word_D:
      // As for the bit writes, but without the selector bytes, which are fixed for this kind.
      positions = {71, 72, 73, 74, 85, 86};
      break;
  }
  positions.insert(sequence.begin(), sequence.end());
  return positions;
}

// A change of any byte outside the variable positions is a fixed-byte mismatch; a
// change inside them never is.
TEST(CheckFrame, EveryFixedPositionOfEveryKind) {
  for (std::size_t k = 0; k < kFrameKindCount; ++k) {
    // Dereferenced for each index below kFrameKindCount, so each such index must name a kind.
    const FrameKind kind = *frame_kind_from_index(k);
    const std::set<std::size_t> variable = variable_positions(kind);
    for (std::size_t position = 0; position < frame_of(kind).size(); ++position) {
      Call call = call_of(kind);
      // XOR with 0xFF changes every byte to a different value, so each fixed position is sure to
      // differ from its template.
      call.frame[position] ^= 0xFF;
      // Any other failure, such as a sequence or range code from a variable byte, counts as not
      // refused as fixed.
      const bool fixed_refused = code_of(call) == "PROFILE_FIXED_BYTE_MISMATCH";
      EXPECT_EQ(fixed_refused, variable.count(position) == 0) << frame_kind_name(kind) << " byte " << position;
    }
  }
}

// Sequence 7 for the kinds that carry one, so the result shows it is the caller's;
// "initial" gets an expected number too, which it must not use.
void vary_sequence(Call& c) {
  // initial is given 5 to show the result ignores it and reports 0.
  if (c.kind == FrameKind::initial) {
    c.expected = 5;
  } else if (c.kind != FrameKind::cpu) {
    // cpu is left alone, since its sequence bytes are fixed at the template's values.
    set_sequence(c, 7, 7);
  }
}

struct Accepted {
  FrameKind kind;
  std::function<void(Call&)> edit;
  // The reply length check_frame works out for the accepted request.
  std::size_t expected_rx_len;
  std::optional<ReadScope> read_scope;
  std::optional<WriteTarget> write_target;
};

TEST(CheckFrame, WhatAnAcceptedFrameCarries) {
  using K = FrameKind;
  using D = ProfileDevice;
  const auto none = [](Call&) {};
  // read_M replies grow by 2 bytes per 16 points (55 for 16, 61 for 64), read_D replies by 2 per
  // word (55 for 1, 59 for 3), and every write expects 53.
  const std::vector<Accepted> accepted = {
      {K::initial, none, 28, std::nullopt, std::nullopt},
      {K::cpu, none, 77, std::nullopt, std::nullopt},
      {K::read_X, none, 55, ReadScope{D::X, 0, 16}, std::nullopt},
      {K::read_Y, none, 55, ReadScope{D::Y, 0, 16}, std::nullopt},
      {K::read_M, [](Call& c) { read_range(c, 32, 16); }, 55, ReadScope{D::M, 32, 16}, std::nullopt},
      {K::read_M, [](Call& c) { read_range(c, 0, 32); }, 57, ReadScope{D::M, 0, 32}, std::nullopt},
      {K::read_M, [](Call& c) { read_range(c, 16, 48); }, 59, ReadScope{D::M, 16, 48}, std::nullopt},
      {K::read_M, none, 61, ReadScope{D::M, 0, 64}, std::nullopt},
      {K::read_D, [](Call& c) { read_range(c, 2, 1); }, 55, ReadScope{D::D, 2, 1}, std::nullopt},
      {K::read_D, [](Call& c) { read_range(c, 0, 2); }, 57, ReadScope{D::D, 0, 2}, std::nullopt},
      {K::read_D, none, 59, ReadScope{D::D, 0, 3}, std::nullopt},
      {K::read_clock, none, 131, ReadScope{D::clock, 0, 0}, std::nullopt},
      {K::write_bit_M, [](Call& c) { bit_write(c, 0x0001, 63, 0); }, 53, std::nullopt, WriteTarget{D::M, 63, 0}},
      {K::write_bit_Y, [](Call& c) { bit_write(c, 0x0011, 1, 1); }, 53, std::nullopt, WriteTarget{D::Y, 1, 1}},
      {K::write_word_D, [](Call& c) { put_u16(c.frame, 85, 65535); }, 53, std::nullopt, WriteTarget{D::D, 0, 65535}},
  };
  for (const Accepted& row : accepted) {
    Call call = call_of(row.kind);
    // Sequence 7 is set before the row's edit, and none of the edits touches the sequence bytes.
    vary_sequence(call);
    row.edit(call);
    const auto checked = check_frame(row.kind, call.frame, call.sequenced, call.expected);
    ASSERT_TRUE(checked) << frame_kind_name(row.kind) << ": " << checked.error();
    // The accepted frame is handed back byte for byte as given.
    EXPECT_EQ(checked->frame, call.frame);
    EXPECT_EQ(checked->expected_rx_len, row.expected_rx_len) << frame_kind_name(row.kind);
    EXPECT_EQ(checked->read_scope, row.read_scope) << frame_kind_name(row.kind);
    EXPECT_EQ(checked->write_target, row.write_target) << frame_kind_name(row.kind);
    EXPECT_EQ(checked->kind, row.kind);
    EXPECT_EQ(checked->sequence_checked, row.kind != K::initial);
    // initial reports 0 even though it was passed 5; cpu reports 0, the value call_of gives it;
    // the others report 7.
    EXPECT_EQ(checked->expected_sequence, row.kind == K::initial ? 0 : call.expected);
  }
}

}  // namespace
}  // namespace kestrane::profile

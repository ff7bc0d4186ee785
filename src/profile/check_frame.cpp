/*
 * Checks one request frame against the profile entry for its kind and, on success, returns a copy
 * with its read range or write target and the length a successful response must have. The checks
 * run in order: size, exact length, fixed template bytes, sequence and reference, then the
 * selector rule; the first failure's code is returned. ScopeOf, visited over the entry's selector,
 * reads the fields the rule names and bounds them; ExpectedLength, visited over the entry's
 * response rule, turns the read count into a length.
 */
#include "profile/check_frame.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "profile/codes.h"
#include "util/byte_cursor.h"

namespace kestrane::profile {
namespace {

// The bit selector as read little-endian: the frame bytes 01 00 select M and 11 00 select Y.
constexpr std::uint16_t kSelectsM = 0x0001;
constexpr std::uint16_t kSelectsY = 0x0011;

// The little-endian fields of a frame whose length the check has already
// matched to its template, so every field lies inside it.
std::uint16_t read_u16_le_at(util::ByteView frame, std::size_t position) {
  auto field = util::ByteCursor(frame).window(position, 2);
  if (!field) std::abort();  // the templates hold every field their selectors name
  return *field->read_u16_le();
}

std::uint32_t read_u32_le_at(util::ByteView frame, std::size_t position) {
  auto field = util::ByteCursor(frame).window(position, 4);
  if (!field) std::abort();  // the templates hold every field their selectors name
  return *field->read_u32_le();
}

util::Result<void> check_fixed_bytes(const ProfileEntry& entry, util::ByteView frame) {
  // The frame's length already equals the template's, so every index is inside template_bytes;
  // only positions the selector marks variable may differ.
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (!is_variable_position(entry.selector, i) && frame[i] != entry.template_bytes[i]) {
      return codes::PROFILE_FIXED_BYTE_MISMATCH;
    }
  }
  return {};
}

// The two literal frames carry no variable byte: the template fixes what "cpu"
// carries, so only the caller's arguments are held against the kind.
util::Result<void> check_literal_sequence(FrameKind kind, bool sequenced, std::uint8_t expected_sequence) {
  // initial must come unsequenced; the other literal kind must come sequenced with 0.
  const bool agrees = kind == FrameKind::initial ? !sequenced : sequenced && expected_sequence == 0;
  if (!agrees) return codes::PROFILE_SEQUENCE_MISMATCH;
  return {};
}

util::Result<void> check_frame_sequence(util::ByteView frame, bool sequenced, std::uint8_t expected_sequence) {
  const std::uint8_t sequence = frame[frame_offset::sequence];
  if (!sequenced || sequence != expected_sequence || sequence < kFirstSequence || sequence > kLastSequence) {
    return codes::PROFILE_SEQUENCE_MISMATCH;
  }
  // The reference field holds the sequence plus one as a little-endian u16: sequence 5 needs the
  // bytes 06 00 there.
  if (read_u16_le_at(frame, frame_offset::reference) != expected_sequence + 1) {
    return codes::PROFILE_REFERENCE_MISMATCH;
  }
  return {};
}

template <typename T>
bool contains(std::span<const T> values, T value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// What the frame reads and writes, by its selector.
struct Scope {
  std::optional<ReadScope> read;
  std::optional<WriteTarget> write;
};

struct ScopeOf {
  util::ByteView frame;

  util::Result<Scope> operator()(const ExactLiteral&) const { return Scope{}; }

  util::Result<Scope> operator()(const SequenceOnly& rule) const {
    return Scope{ReadScope{rule.device, rule.start, rule.count}, std::nullopt};
  }

  util::Result<Scope> operator()(const ReadRange& rule) const {
    const std::uint32_t start = read_u32_le_at(frame, frame_offset::read_start);
    const std::uint16_t count = read_u16_le_at(frame, frame_offset::read_count);
    // The sum is taken in 64 bits, so a start near the top of u32 cannot wrap under the limit;
    // start and count must each also be on the rule's list.
    if (!contains(rule.starts, start) || !contains(rule.counts, count) ||
        std::uint64_t{start} + count > rule.max_end_exclusive) {
      return codes::PROFILE_READ_RANGE_OUTSIDE_HARD_LIMIT;
    }
    return Scope{ReadScope{rule.device, start, count}, std::nullopt};
  }

  util::Result<Scope> operator()(const SinglePointWrite& rule) const {
    if (rule.bit_write) {
      // For bit writes the frame's selector must name the rule's own device: an M rule given the Y
      // selector fails with the kind-mismatch code.
      const std::uint16_t selector = read_u16_le_at(frame, frame_offset::bit_selector);
      if (selector != kSelectsM && selector != kSelectsY) return codes::PROFILE_WRITE_SELECTOR_NOT_M_OR_Y;
      const ProfileDevice selected = selector == kSelectsM ? ProfileDevice::M : ProfileDevice::Y;
      if (selected != rule.device) return codes::PROFILE_WRITE_SELECTOR_KIND_MISMATCH;
    }
    const std::uint32_t index = read_u32_le_at(frame, frame_offset::write_index);
    if (index > rule.max_index) return codes::PROFILE_WRITE_INDEX_OUTSIDE_HARD_LIMIT;
    const std::uint16_t value = read_u16_le_at(frame, frame_offset::write_value);
    // Bit writes take only 0 or 1; word writes take any u16 value here.
    if (rule.bit_write && value > 1) return codes::PROFILE_WRITE_BIT_VALUE;
    return Scope{std::nullopt, WriteTarget{rule.device, index, value}};
  }
};

struct ExpectedLength {
  std::uint16_t count;

  std::size_t operator()(const FixedResponse& rule) const { return rule.len; }
  std::size_t operator()(const Envelope57Response& rule) const {
    // A count_unit of 0 makes the length independent of the count, and avoids dividing by zero.
    if (rule.count_unit == 0) return rule.success_len_base;
    // Integer division drops a partial unit: with count_unit 16 and per_word 2, a count of 32 adds
    // 4 bytes and a count of 15 adds none.
    return rule.success_len_base + (std::size_t{count} / rule.count_unit) * rule.per_word;
  }
};

}  // namespace

util::Result<CheckedFrame> check_frame(FrameKind kind, util::ByteView frame, bool sequenced,
                                       std::uint8_t expected_sequence) {
  const ProfileEntry& entry = profile_entry(kind);
  // Size is tested before the template length, so an empty or oversized frame gets its own code.
  if (frame.empty() || frame.size() > kMaxRequestFrameBytes) return codes::PROFILE_FRAME_SIZE;
  if (frame.size() != entry.template_bytes.size()) return codes::PROFILE_FRAME_LENGTH;
  if (auto fixed = check_fixed_bytes(entry, frame); !fixed) return fixed.error();

  CheckedFrame checked;
  // Copied before the remaining checks; on a later failure the copy goes away with checked.
  checked.frame.assign(frame.begin(), frame.end());
  const bool literal = std::holds_alternative<ExactLiteral>(entry.selector);
  const auto sequence = literal ? check_literal_sequence(kind, sequenced, expected_sequence)
                                : check_frame_sequence(frame, sequenced, expected_sequence);
  if (!sequence) return sequence.error();

  auto scope = std::visit(ScopeOf{frame}, entry.selector);
  if (!scope) return scope.error();
  // Kinds without a read scope count as 0, so an envelope response for them gives only its base
  // length.
  const std::uint16_t count = scope->read ? scope->read->count : std::uint16_t{0};
  checked.expected_rx_len = std::visit(ExpectedLength{count}, entry.response);
  checked.read_scope = scope->read;
  checked.write_target = scope->write;
  checked.kind = kind;
  checked.sequence_checked = kind != FrameKind::initial;
  checked.expected_sequence = kind == FrameKind::initial || kind == FrameKind::cpu ? 0 : expected_sequence;
  return checked;
}

}  // namespace kestrane::profile

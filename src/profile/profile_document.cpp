/*
 * Builds the profile table as one JSON document and its SHA-256 digest: the per-kind entries come
 * from the table, while the envelope layout, grammar, exchange limits and hard caps are constant
 * text and numbers written here. SelectorValue and ResponseValue are visited over each entry's
 * selector and response variants to describe every rule with its field offsets and widths.
 * profile_table_digest serializes the document canonically and hashes that text; a failure to
 * serialize aborts the process.
 */
#include "profile/profile_document.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "profile/step_grammar.h"
#include "util/canonical_json.h"
#include "util/hex.h"

namespace kestrane::profile {
namespace {

using util::JsonArray;
using util::JsonObject;
using util::JsonValue;

// insert_or_assign means a repeated key keeps the last value given; each key is copied into an
// owned string.
JsonValue object(std::initializer_list<std::pair<std::string_view, JsonValue>> members) {
  JsonObject built;
  for (const auto& [key, value] : members) built.insert_or_assign(std::string(key), value);
  return JsonValue(std::move(built));
}

template <typename T>
JsonValue array_of(std::span<const T> values) {
  JsonArray elements;
  // Each element becomes its own JsonValue, in the span's order.
  for (const T value : values) elements.emplace_back(value);
  return JsonValue(std::move(elements));
}

// Offsets repeated in several sections below; naming them once keeps those sections in agreement.
constexpr std::uint64_t kSequenceOffset = frame_offset::sequence;
constexpr std::uint64_t kReferenceOffset = frame_offset::reference;
constexpr std::uint64_t kLengthOffset = response_head::count_offset;
constexpr std::uint64_t kEnvelopeHeaderLen = response_head::envelope_length;
// The outcome label the exchange and envelope rules give to partial, trailing and over-length
// responses.
constexpr std::string_view kUnknownFence = "UNKNOWN_FENCE";

JsonValue source_vectors_value(const SourceVectors& source) {
  // root_frozen is written as true for any source; only the other four members vary.
  return object({{"path", source.path},
                 {"sha256", source.sha256},
                 {"root_frozen", true},
                 {"root_freeze_record", source.root_freeze_record},
                 {"root_freeze_record_sha256", source.root_freeze_record_sha256}});
}

// The layout all nine 57 01 requests share; "00x20" stands for twenty 00 bytes.
JsonValue envelope_value() {
  return object(
      {{"fixed_hex",
        object({{"0", "5701"}, {"3", "00001111070000ffff030000fe030000"}, {"21", "1c0a1614"}, {"25", "00x20"}})},
       {"sequence_offset", kSequenceOffset},
       {"cpu_sequence", 0u},
       {"sequence_min", kFirstSequence},
       {"sequence_max", kLastSequence},
       {"sequence_rule", "position_plus_one_no_wrap"},
       {"reference_offset", kReferenceOffset},
       {"reference_rule", "u16le_sequence_plus_1"},
       {"length_offset", kLengthOffset},
       {"length_rule", "fixed_in_template"}});
}

JsonValue grammar_value() {
  return object(
      {{"read_refresh",
        object({{"order", "open,initial,cpu,read*(1..8),close"}, {"max_reads", kMaxReadsPerOperation}})},
       {"single_write", object({{"order", "open,initial,cpu,write,readback,close"},
                                {"writes", 1u},
                                {"readback_choice", object({{"write_bit_M", "read_M start=index/16*16 count=16"},
                                                            {"write_bit_Y", "read_Y"},
                                                            {"write_word_D", "read_D start=index count=1"}})}})},
       {"violation", "refuse_before_any_byte_and_fence"}});
}

JsonValue exchange_value() {
  return object({{"unit", "one_complete_frame"},
                 {"send_call_cap", kExchangeCallCap},
                 {"recv_call_cap", kExchangeCallCap},
                 {"header_len_initial", std::uint64_t{response_head::initial_length}},
                 {"header_len_57", kEnvelopeHeaderLen},
                 {"max_rx_bytes", kMaxResponseBytes},
                 {"partial_or_eof_or_timeout", kUnknownFence},
                 {"trailing_bytes_after_complete", kUnknownFence}});
}

// Plain text, but still part of the hashed document, so rewording it changes the digest.
JsonValue hard_caps_value() {
  return object({{"read", "X one word, Y one word, M0-M63, D0-D2, clock"},
                 {"write", "Y0-Y1 bit, M0-M63 bit, D0-D1 word"},
                 {"excluded", "X write, clock write, multi-point, file, program, RUN/STOP"}});
}

struct SelectorValue {
  JsonValue operator()(const ExactLiteral&) const { return object({{"rule", "exact_literal"}}); }

  JsonValue operator()(const SequenceOnly& rule) const {
    return object({{"rule", "sequence_only"},
                   {"device", device_name(rule.device)},
                   {"start", rule.start},
                   {"count", rule.count},
                   {"sequence_offset", kSequenceOffset},
                   {"reference_offset", kReferenceOffset}});
  }

  JsonValue operator()(const ReadRange& rule) const {
    return object({{"rule", "read_range"},
                   {"device", device_name(rule.device)},
                   {"start_offset", std::uint64_t{frame_offset::read_start}},
                   {"start_width", 4u},
                   {"starts", array_of(rule.starts)},
                   {"count_offset", std::uint64_t{frame_offset::read_count}},
                   {"count_width", 2u},
                   {"counts", array_of(rule.counts)},
                   {"max_end_exclusive", rule.max_end_exclusive},
                   {"sequence_offset", kSequenceOffset},
                   {"reference_offset", kReferenceOffset}});
  }

  // The word write has no selector: its two selector keys are present as null.
  JsonValue operator()(const SinglePointWrite& rule) const {
    // "0100" and "1100" are the hex of the selector values check_frame accepts, 0x0001 and 0x0011,
    // written little-endian.
    const JsonValue selector_offset = rule.bit_write ? JsonValue(std::uint64_t{frame_offset::bit_selector}) : nullptr;
    const JsonValue selector_allowed = rule.bit_write ? object({{"M", "0100"}, {"Y", "1100"}}) : nullptr;
    return object({{"rule", "single_point_write"},
                   {"device", device_name(rule.device)},
                   {"selector_offset", selector_offset},
                   {"selector_allowed_hex", selector_allowed},
                   {"index_offset", std::uint64_t{frame_offset::write_index}},
                   {"index_width", 4u},
                   {"max_index", rule.max_index},
                   {"value_offset", std::uint64_t{frame_offset::write_value}},
                   {"value_width", 2u},
                   {"value_domain", rule.bit_write ? "bit_0_1" : "u16_allowlist_value_domain"},
                   {"sequence_offset", kSequenceOffset},
                   {"reference_offset", kReferenceOffset}});
  }
};

struct ResponseValue {
  JsonValue operator()(const FixedResponse& rule) const {
    // The prefix bytes are written as lower-case hex.
    return object({{"rule", "fixed"}, {"len", rule.len}, {"prefix_hex", util::encode_hex_lower(rule.prefix)}});
  }

  JsonValue operator()(const Envelope57Response& rule) const {
    return object({{"rule", "envelope_57"},
                   {"header_len", kEnvelopeHeaderLen},
                   {"prefix_hex", "d701"},
                   {"sequence_offset", kSequenceOffset},
                   {"length_offset", kLengthOffset},
                   {"success_len_base", rule.success_len_base},
                   {"per_word", rule.per_word},
                   {"count_unit", rule.count_unit},
                   {"over_success_len", kUnknownFence},
                   {"under_success_len_framed", "COMPLETE_retained_for_Server_decode"}});
  }
};

}  // namespace

// Either can be called alone to describe one rule without building the whole document.
JsonValue selector_rule_value(const SelectorRule& selector) { return std::visit(SelectorValue{}, selector); }

JsonValue response_rule_value(const ProfileEntry& entry) { return std::visit(ResponseValue{}, entry.response); }

JsonValue profile_frame_entries(const ProfileTable& table) {
  JsonArray kinds;
  // One element per entry in the table's iteration order; array order is part of the document and
  // so of its digest.
  for (const ProfileEntry& entry : table) {
    kinds.push_back(object({{"kind", frame_kind_name(entry.kind)},
                            {"template", entry.template_label},
                            {"tx_len", entry.template_bytes.size()},
                            {"template_hex", util::encode_hex_lower(entry.template_bytes)},
                            {"variable", selector_rule_value(entry.selector)},
                            {"response", response_rule_value(entry)}}));
  }
  return JsonValue(std::move(kinds));
}

JsonValue build_profile_table(const ProfileTable& table, const SourceVectors& source) {
  return object({{"schema", kProfileTableSchema},
                 {"profile_id", kProfileId},
                 {"family", kProfileFamily},
                 {"version", kProfileVersion},
                 {"source_vectors", source_vectors_value(source)},
                 {"envelope_57", envelope_value()},
                 {"kinds", profile_frame_entries(table)},
                 {"grammar", grammar_value()},
                 {"exchange", exchange_value()},
                 {"hard_caps", hard_caps_value()}});
}

// Uses the program's own table and source vectors; profile_table_digest() does the same for the
// digest.
JsonValue build_profile_table() { return build_profile_table(profile_table(), kSourceVectors); }

std::string profile_table_digest(const ProfileTable& table, const SourceVectors& source) {
  // Hashing the canonical text gives the same digest for the same table and source on every run.
  const auto text = util::serialize_canonical_json(build_profile_table(table, source));
  // A failure here means the document holds a value outside what the canonical form accepts; the
  // process stops with a message on stderr.
  if (!text) {
    // The program's own constant data always lies in the canonical domain.
    std::fputs("profile table is in the JCS domain\n", stderr);
    std::abort();
  }
  return util::sha256_hex(*text);
}

std::string profile_table_digest() { return profile_table_digest(profile_table(), kSourceVectors); }

}  // namespace kestrane::profile

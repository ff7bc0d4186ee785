/*
 * Tests the profile document: build_profile_table gives a JSON value whose canonical text hashes
 * to profile_table_digest, and that digest must equal the compiled pin. Other tests show that the
 * digest changes when a single template byte, rule value, response value or provenance path
 * changes. They also show that canonical text sorts keys regardless of the order members were
 * added, and that kind objects, the fixed envelope bytes and the write rules agree with the table
 * and with the trust layer's hard limits.
 */
#include "profile/profile_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile/profile_pins.h"
#include "profile/write_action.h"
#include "trust/write_limits.h"
#include "util/canonical_json.h"
#include "util/hex.h"

namespace kestrane::profile {
namespace {

// On a serialization failure the expectation records the error and empty text is returned, so the
// caller's comparison fails instead of dereferencing nothing.
std::string canonical_text(const util::JsonValue& value) {
  const auto bytes = util::serialize_canonical_json(value);
  EXPECT_TRUE(bytes);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The compiled pin and the document must agree: a change of any template byte,
// rule value or document text shows here first, with the value to pin.
TEST(ProfileDocument, CompiledPinMatchesTheDocument) {
  const std::string fresh = profile_table_digest();
  // The failure message prints the fresh digest, ready to paste into the pin once the change is
  // intended.
  EXPECT_EQ(fresh, EXPECTED_PROFILE_SHA256)
      << "the profile document changed: set EXPECTED_PROFILE_SHA256 in src/profile/profile_pins.h to \"" << fresh
      << "\" (or run the profile-digest target) once the change is intended";
}

TEST(ProfileDocument, DigestIsTheSha256OfTheCanonicalText) {
  const std::string first = profile_table_digest();
  // Two calls must agree, so the digest depends on nothing but the table and the source vectors.
  EXPECT_EQ(first, profile_table_digest());
  EXPECT_EQ(first, util::sha256_hex(util::as_bytes(canonical_text(build_profile_table()))));
  EXPECT_TRUE(util::is_sha256_hex(first));
}

TEST(ProfileDocument, MemberOrderOfConstructionDoesNotMatter) {
  const util::JsonValue document = build_profile_table();
  util::JsonObject reversed;
  const auto* members = document.as_object();
  ASSERT_NE(members, nullptr);
  // Inserts the members last to first; equal canonical text shows that the output does not depend
  // on the order of insertion.
  for (auto it = members->end(); it != members->begin();) {
    --it;
    reversed.insert_or_assign(it->first, it->second);
  }
  EXPECT_EQ(canonical_text(util::JsonValue(std::move(reversed))), canonical_text(document));
}

TEST(ProfileDocument, OneChangedValueChangesTheDigest) {
  // The two-argument form digests a given table and set of source vectors, so each case below
  // changes a single input and leaves the other at its compiled value.
  const std::string pinned = profile_table_digest(profile_table(), kSourceVectors);

  ProfileTable table = profile_table();
  const util::ByteView template_bytes = table[1].template_bytes;
  util::Bytes changed(template_bytes.begin(), template_bytes.end());
  // Flips the low bit of byte 30 in entry 1's copied template; the table then points at this local
  // copy.
  changed[30] ^= 0x01;
  table[1].template_bytes = changed;
  EXPECT_NE(profile_table_digest(table, kSourceVectors), pinned) << "template byte";

  table = profile_table();
  // std::get throws if entry 8's selector is not a SinglePointWrite.
  std::get<SinglePointWrite>(table[8].selector).max_index = 2;
  EXPECT_NE(profile_table_digest(table, kSourceVectors), pinned) << "rule value";

  table = profile_table();
  std::get<Envelope57Response>(table[5].response).per_word = 3;
  EXPECT_NE(profile_table_digest(table, kSourceVectors), pinned) << "response value";

  // Only a provenance path changes here; the table is the compiled one.
  SourceVectors source = kSourceVectors;
  source.root_freeze_record = "vectors/kestrane-mx-profile-1/root-freeze-2.json";
  EXPECT_NE(profile_table_digest(profile_table(), source), pinned) << "provenance text";
}

// Indexes the kinds array by the kind's numeric value; the loop in KindObjects checks that each
// element's name matches its index.
const util::JsonValue& kind_object(const util::JsonValue& document, FrameKind kind) {
  return (*document.find("kinds")->as_array())[static_cast<std::size_t>(kind)];
}

TEST(ProfileDocument, KindObjects) {
  const util::JsonValue document = build_profile_table();
  ASSERT_EQ(document.find("kinds")->as_array()->size(), kFrameKindCount);
  for (std::size_t i = 0; i < kFrameKindCount; ++i) {
    const FrameKind kind = *frame_kind_from_index(i);
    EXPECT_EQ(*kind_object(document, kind).find("kind"), util::JsonValue(frame_kind_name(kind)));
  }

  const util::JsonValue& bit_m = kind_object(document, FrameKind::write_bit_M);
  const util::JsonValue& bit_y = kind_object(document, FrameKind::write_bit_Y);
  EXPECT_EQ(*bit_m.find("template"), util::JsonValue("write_bit"));
  // Both bit writes share one template and its bytes; only the device and index limit in
  // "variable" differ, M up to 63 and Y up to 1.
  EXPECT_EQ(*bit_m.find("template"), *bit_y.find("template"));
  EXPECT_EQ(*bit_m.find("template_hex"), *bit_y.find("template_hex"));
  EXPECT_EQ(*bit_m.find("variable")->find("device"), util::JsonValue("M"));
  EXPECT_EQ(*bit_y.find("variable")->find("device"), util::JsonValue("Y"));
  EXPECT_EQ(*bit_m.find("variable")->find("max_index"), util::JsonValue(63u));
  EXPECT_EQ(*bit_y.find("variable")->find("max_index"), util::JsonValue(1u));

  const util::JsonValue& word_d = *kind_object(document, FrameKind::write_word_D).find("variable");
  ASSERT_NE(word_d.find("selector_offset"), nullptr);
  // The word write keeps the selector members present but null; the not-null find checks tell
  // present-and-null apart from absent.
  EXPECT_TRUE(word_d.find("selector_offset")->is_null());
  ASSERT_NE(word_d.find("selector_allowed_hex"), nullptr);
  EXPECT_TRUE(word_d.find("selector_allowed_hex")->is_null());

  for (const FrameKind literal : {FrameKind::initial, FrameKind::cpu}) {
    const util::JsonValue& variable = *kind_object(document, literal).find("variable");
    // A literal kind's "variable" object holds only its rule.
    EXPECT_EQ(variable.as_object()->size(), 1u);
    EXPECT_EQ(*variable.find("rule"), util::JsonValue("exact_literal"));
  }
}

TEST(ProfileDocument, CanonicalKeyOrder) {
  const std::string text = canonical_text(build_profile_table());
  std::size_t previous = 0;
  // Keys must appear in increasing text order, so each key's offset has to exceed the previous
  // one.
  for (const char* key : {"envelope_57", "exchange", "family", "grammar", "hard_caps", "kinds", "profile_id", "schema",
                          "source_vectors", "version"}) {
    const auto at = text.find(std::string("\"") + key + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, previous) << key;
    previous = at;
  }
  // The fixed_hex keys sort as strings, so "21" and "25" come before "3".
  EXPECT_NE(
      text.find(R"("fixed_hex":{"0":"5701","21":"1c0a1614","25":"00x20","3":"00001111070000ffff030000fe030000"})"),
      std::string::npos);
}

// The envelope object describes the nine 57 01 templates as they are built.
TEST(ProfileDocument, EnvelopeRulesHoldInEveryTemplate) {
  // Byte offsets paired with the hex each template must hold there; offset 25 expects 40 zero
  // characters, that is 20 zero bytes.
  const std::vector<std::pair<std::size_t, std::string>> fixed = {
      {0, "5701"}, {3, "00001111070000ffff030000fe030000"}, {21, "1c0a1614"}, {25, std::string(40, '0')}};
  for (const ProfileEntry& entry : profile_table()) {
    // initial is not one of the nine 57 01 templates.
    if (entry.kind == FrameKind::initial) continue;
    const std::string hex = util::encode_hex_lower(entry.template_bytes);
    for (const auto& [position, bytes] : fixed) {
      // Each byte takes two hex characters, so byte offset p starts at character 2p.
      EXPECT_EQ(hex.substr(2 * position, bytes.size()), bytes) << entry.template_label << " at " << position;
    }
    // Bytes 19 and 20 form a little-endian length that must count every byte after the first 21;
    // for example, a 60-byte template declares 39.
    const std::size_t declared = entry.template_bytes[19] | std::size_t{entry.template_bytes[20]} << 8;
    EXPECT_EQ(declared, entry.template_bytes.size() - 21) << entry.template_label;
  }
}

// The trust layer holds confirmations and allowlists to the same writable targets.
TEST(ProfileDocument, WriteKindsAgreeWithTheTrustLayersHardLimits) {
  for (const ProfileEntry& entry : profile_table()) {
    const auto* rule = std::get_if<SinglePointWrite>(&entry.selector);
    // A selector is a single-point write exactly when the kind is a write kind, so read kinds and
    // literals never reach the limit checks.
    ASSERT_EQ(rule != nullptr, is_write_kind(entry.kind)) << frame_kind_name(entry.kind);
    if (rule == nullptr) continue;
    const trust::WriteHardLimit* limit = trust::write_hard_limit(device_name(rule->device));
    ASSERT_NE(limit, nullptr) << frame_kind_name(entry.kind);
    EXPECT_EQ(limit->index_max, rule->max_index) << frame_kind_name(entry.kind);
    EXPECT_EQ(limit->is_word, !rule->bit_write) << frame_kind_name(entry.kind);
    EXPECT_EQ(limit->template_label, entry.template_label) << frame_kind_name(entry.kind);
    // Mapping the limit's device back gives the same kind, so the match holds in both directions.
    EXPECT_EQ(write_kind_of(limit->device), entry.kind) << frame_kind_name(entry.kind);
  }
}

}  // namespace
}  // namespace kestrane::profile

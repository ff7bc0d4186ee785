/*
 * Tests that the record declarations read PolicyPayload and SignedEnvelope from canonical JSON as
 * the wire format names them. A hand-written payload is parsed with parse_canonical_json and
 * converted with from_json_value, and edits made with replaced probe field names, the array form
 * of a nested key, and shape refusals.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/test_text.h"
#include "trust/policy_payload.h"
#include "trust/signed_envelope.h"
#include "util/canonical_json.h"
#include "util/json_record.h"

namespace kestrane::trust {
namespace {

// Written by hand, members in byte order: the record declarations must read this
// text as the wire format names it, independently of the test signer.
const std::string kKey =
    R"({"ed25519_public_hex":"11","key_id":"22","not_after_unix":9,"not_before_unix":8,"roles":["fence_disposition"]})";
// Each field has a distinct value so a field read under the wrong name shows up. server_spki mixes
// an object and a null to show that its elements are kept as raw JSON values.
const std::string kRecordPayload =
    R"({"authority_id":"auth","bootstrap_server_name":"boot","client_ca_sha256":["cc"],"issued_unix":5,)"
    R"("not_after_unix":6,"operation_authority_keys":[)" +
    kKey +
    R"(],"previous_sha256":"pp",)"
    R"("schema":"s","seq":7,"server_ca_sha256":["sc"],"server_name":"srv","server_spki":[{"k":[1]},null]})";

// Parses with a 16384-byte bound and converts; a failure at either step returns nullopt.
std::optional<PolicyPayload> read(const std::string& text) {
  const auto value = util::parse_canonical_json(util::as_bytes(text), 16384);
  if (!value) return std::nullopt;
  return util::from_json_value<PolicyPayload>(*value);
}

using test_support::replaced;

TEST(PolicyRecords, ReadTheWireNames) {
  const auto payload = read(kRecordPayload);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->schema, "s");
  EXPECT_EQ(payload->authority_id, "auth");
  EXPECT_EQ(payload->seq, 7u);
  EXPECT_EQ(payload->previous_sha256, "pp");
  EXPECT_EQ(payload->server_name, "srv");
  EXPECT_EQ(payload->server_ca_sha256, std::vector<std::string>{"sc"});
  ASSERT_EQ(payload->server_spki.size(), 2u);
  EXPECT_TRUE(payload->server_spki[1].is_null());
  EXPECT_EQ(payload->client_ca_sha256, std::vector<std::string>{"cc"});
  EXPECT_EQ(payload->issued_unix, 5u);
  EXPECT_EQ(payload->not_after_unix, 6u);
  EXPECT_EQ(payload->bootstrap_server_name, "boot");
  ASSERT_EQ(payload->operation_authority_keys.size(), 1u);
  const AuthorityKeyFile& key = payload->operation_authority_keys[0];
  // The brace order here is the declaration order: key_id, public key hex, roles, not_before,
  // not_after. The array form below follows this order, not the byte order of the member names.
  EXPECT_EQ(key, (AuthorityKeyFile{"22", "11", {"fence_disposition"}, 8, 9}));
}

TEST(PolicyRecords, NestedKeyInTheArrayFormReadsTheSame) {
  // The same key written as an array in declaration order must read equal to the object form.
  const std::string array_key = R"(["22","11",["fence_disposition"],8,9])";
  EXPECT_EQ(read(replaced(kRecordPayload, kKey, array_key)), read(kRecordPayload));
  // Swapped ids with a missing fifth element, and on the next line an extra sixth element, are
  // both refused, so the array length must match the member count.
  EXPECT_FALSE(read(replaced(kRecordPayload, kKey, R"(["11","22",["fence_disposition"],8])")));
  EXPECT_FALSE(read(replaced(kRecordPayload, kKey, R"(["22","11",["fence_disposition"],8,9,null])")));
}

TEST(PolicyRecords, ShapeRefusals) {
  // Refused in turn: seq as text, a missing member, an unknown extra member, a null string, a
  // string where an array is due, and an object where an array is due.
  EXPECT_FALSE(read(replaced(kRecordPayload, R"("seq":7)", R"("seq":"7")")));
  EXPECT_FALSE(read(replaced(kRecordPayload, R"("schema":"s",)", "")));
  EXPECT_FALSE(read(replaced(kRecordPayload, R"("schema":"s",)", R"("schema":"s","schemas":"t",)")));
  EXPECT_FALSE(read(replaced(kRecordPayload, R"("schema":"s")", R"("schema":null)")));
  EXPECT_FALSE(read(replaced(kRecordPayload, R"("roles":["fence_disposition"])", R"("roles":"fence_disposition")")));
  EXPECT_FALSE(read(replaced(kRecordPayload, R"("server_spki":[{"k":[1]},null])", R"("server_spki":{"k":1})")));
  EXPECT_FALSE(read(replaced(kKey, "", "")));
  // An empty list is still the right shape and is accepted.
  EXPECT_TRUE(read(replaced(kRecordPayload, R"("client_ca_sha256":["cc"])", R"("client_ca_sha256":[])")));
}

TEST(PolicyRecords, EnvelopeArrayFormIsInDeclarationOrder) {
  // Envelope members in the array form come in declaration order, the same order as the
  // SignedEnvelope initializer below.
  const auto value = util::parse_canonical_json(util::as_bytes(R"(["s","d","p","g","k"])"), 100);
  ASSERT_TRUE(value);
  EXPECT_EQ(util::from_json_value<SignedEnvelope>(*value), (SignedEnvelope{"s", "d", "p", "g", "k"}));
}

}  // namespace
}  // namespace kestrane::trust

/*
 * Tests write confirmations. WriteConfirmationRecord is read from canonical JSON by its wire
 * member names, and WriteConfirmationRef is read from object or array form and written back as an
 * object. verify_write_confirmation checks a signed record against a TrustPolicy, a
 * ConfirmationBinding and the time in milliseconds. A Draft holds every input of one verification
 * at fixture values. Each table row edits one or two inputs and names the first code the verifier
 * must return, so rows mark bounds and fix the order of checks. A last test checks that each
 * refusal knob of the fixture signer gives exactly the code it names.
 */
#include "trust/write_confirmation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/result_code.h"
#include "support/signers/confirmation_fixtures.h"
#include "support/test_text.h"
#include "util/canonical_json.h"
#include "util/json_parse.h"

namespace kestrane::trust {
namespace {

using test_support::ConfirmationSigning;
using test_support::kConfirmationIssuedUnix;
using test_support::replaced;
using test_support::utc_text;

// The verifier takes milliseconds, while the fixture clock counts seconds.
constexpr std::int64_t kNowMs = static_cast<std::int64_t>(test_support::kTestNow) * 1000;
constexpr std::int64_t kIssuedMs = kConfirmationIssuedUnix * 1000;
// The fixture record's window is 60 seconds long.
constexpr std::int64_t kExpiresMs = (kConfirmationIssuedUnix + 60) * 1000;
// 2^53 - 1 = 9007199254740991, the largest integer the canonical form is taken to carry.
constexpr std::uint64_t kMaxCanonicalInteger = (std::uint64_t{1} << 53) - 1;

// Written by hand, members in byte order: the record must read this text as the
// format names it, independently of the fixture signer.
const std::string kRecordText =
    R"({"confirmation_id":"5b0c2f3e-8d4a-4c1b-9e2f-7a6d5c4b3a21","device":"Y","device_id":"plc-9",)"
    R"("expires_utc":"2024-01-01T00:01:00Z","index":1,"issued_utc":"2024-01-01T00:00:00Z","kind":"write_bit",)"
    R"("operation_id":"op-9","operator_ref":"alice","plc_endpoint":{"ipv4":"192.168.1.10","port":5007},)"
    R"("schema":"plc-write-confirmation/1","site_id":"site-9","tenant_id":"tenant-9","trust_policy_seq":3,"value":0})";

TEST(WriteConfirmationRecord, ReadsTheWireNames) {
  // Parsed with a 4096-byte limit.
  const auto value = util::parse_canonical_json(util::as_bytes(kRecordText), 4096);
  ASSERT_TRUE(value);
  const auto record = util::from_json_value<WriteConfirmationRecord>(*value);
  ASSERT_TRUE(record);
  // The aggregate lists fields in declaration order, which differs from the members' byte order in
  // the text. A swapped name mapping would therefore show up as a mismatch here.
  EXPECT_EQ(*record,
            (WriteConfirmationRecord{"plc-write-confirmation/1", "5b0c2f3e-8d4a-4c1b-9e2f-7a6d5c4b3a21", "tenant-9",
                                     "site-9", "plc-9", EndpointField{"192.168.1.10", 5007}, "write_bit", "Y", 1, 0,
                                     "op-9", "alice", "2024-01-01T00:00:00Z", "2024-01-01T00:01:00Z", 3}));
}

std::optional<WriteConfirmationRef> ref_from(const std::string& text) {
  // Repeated keys are refused at parse time. Parse and read failures both end as nullopt.
  const auto value = util::parse_json_text(util::as_bytes(text), util::RepeatedKeys::refuse);
  if (!value) return std::nullopt;
  return read_write_confirmation_ref(*value);
}

TEST(WriteConfirmationRef, ReaderFormsAndWriter) {
  const WriteConfirmationRef ref{"i", "r", "s", "k"};
  const std::string object = R"({"confirmation_id":"i","record_hex":"r","signature_hex":"s","key_id":"k"})";
  // Object members may come in any order. The array form holds exactly four strings, in the order
  // confirmation_id, record_hex, signature_hex, key_id.
  EXPECT_EQ(ref_from(object), ref);
  EXPECT_EQ(ref_from(R"({"key_id":"k","signature_hex":"s","record_hex":"r","confirmation_id":"i"})"), ref);
  EXPECT_EQ(ref_from(R"(["i","r","s","k"])"), ref);
  EXPECT_FALSE(ref_from(R"(["i","r","s"])"));
  EXPECT_FALSE(ref_from(R"(["i","r","s","k","x"])"));
  // A missing member, an extra member, a repeated key, a null member or a bare null are all
  // refused.
  EXPECT_FALSE(ref_from(replaced(object, R"(,"key_id":"k")", "")));
  EXPECT_FALSE(ref_from(replaced(object, "}", R"(,"note":"x"})")));
  EXPECT_FALSE(ref_from(replaced(object, "}", R"(,"key_id":"k"})")));
  EXPECT_FALSE(ref_from(replaced(object, R"("k")", "null")));
  EXPECT_FALSE(ref_from("null"));

  // The outer optional is success and the inner one is presence. JSON null reads as a success with
  // no ref, an object reads as a ref, and a string is a failure.
  const auto none = read_optional_write_confirmation_ref(util::JsonValue(nullptr));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(
      read_optional_write_confirmation_ref(*util::parse_json_text(util::as_bytes(object), util::RepeatedKeys::refuse)),
      std::optional<std::optional<WriteConfirmationRef>>(ref));
  EXPECT_EQ(read_optional_write_confirmation_ref(util::JsonValue("x")), std::nullopt);

  util::JsonWriter out;
  serialize_write_confirmation_ref(out, ref);
  // The writer emits the object form with members in the order shown, byte for byte.
  EXPECT_EQ(test_support::text_of(out.bytes()), object);
}

// One verification: a fixture confirmation, with every input a test may change.
struct Draft {
  // Starts as the valid fixture record; rows edit its fields before it is signed.
  WriteConfirmationRecord record = test_support::valid_confirmation_record();
  ConfirmationSigning signing;
  // Signed instead of the record's canonical text when set.
  std::function<std::string(std::string)> text_edit = [](std::string text) { return text; };
  // Applied after signing, so ref edits change what the verifier reads without re-signing.
  std::function<void(WriteConfirmationRef&)> ref_edit = [](WriteConfirmationRef&) {};
  TrustPolicy policy = test_support::confirmation_trust_policy();
  // Binding values the verifier compares with the record's tenant, site, device, operation and
  // endpoint.
  std::string tenant{test_support::kFixtureTenant};
  std::string site{test_support::kFixtureSite};
  std::string device{test_support::kFixtureDevice};
  std::string operation{test_support::kFixtureOperation};
  std::string ipv4{test_support::kFixtureIpv4};
  std::uint16_t port = test_support::kFixturePort;
  // Milliseconds since the epoch; negative values are allowed.
  std::int64_t now_ms = kNowMs;

  util::Result<ConfirmedWrite> verify() const {
    // The record's canonical text goes through text_edit, and the result is signed into a ref
    // carrying the record's confirmation id. Record edits are therefore signed, while ref edits,
    // applied next, are not.
    WriteConfirmationRef ref = test_support::confirmation_ref(text_edit(test_support::confirmation_record_text(record)),
                                                              record.confirmation_id, signing);
    ref_edit(ref);
    return verify_write_confirmation(ref, policy, ConfirmationBinding{tenant, site, device, operation, ipv4, port},
                                     now_ms);
  }
};

TEST(WriteConfirmation, FixtureConfirmationGivesItsWrite) {
  const auto confirmed = Draft{}.verify();
  ASSERT_TRUE(confirmed) << confirmed.error();
  // The fixture is an M write of index 5 and value 1. The last field is the key's not_after_unix,
  // here the test policy's end.
  EXPECT_EQ(*confirmed, (ConfirmedWrite{5, 1, WriteDevice::M, kConfirmationIssuedUnix, kConfirmationIssuedUnix + 60,
                                        static_cast<std::int64_t>(test_support::kTestNotAfterUnix)}));
}

// Key windows come from canonical integers, below 2^53, so the largest reaches the result unchanged.
TEST(WriteConfirmation, WordWriteAndLatestKeyEnd) {
  Draft draft;
  // kind, device and index must agree with each other; 65535 is the largest word value, as a later
  // row shows.
  draft.record.kind = "write_word_D";
  draft.record.device = "D";
  draft.record.index = 1;
  draft.record.value = 65535;
  draft.policy.authority_keys[0].not_after_unix = kMaxCanonicalInteger;
  const auto confirmed = draft.verify();
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ(confirmed->device, WriteDevice::D);
  EXPECT_EQ(confirmed->index, 1u);
  EXPECT_EQ(confirmed->value, 65535u);
  EXPECT_EQ(confirmed->key_not_after, static_cast<std::int64_t>(kMaxCanonicalInteger));
}

struct Case {
  const char* name;
  std::function<void(Draft&)> edit;
  const char* code;
};

void then_ref(Draft& d, std::function<void(WriteConfirmationRef&)> edit) {
  // The earlier ref_edit is captured by value and run first. Several then_ref calls on one draft
  // therefore apply in order instead of replacing each other.
  d.ref_edit = [previous = d.ref_edit, edit](WriteConfirmationRef& ref) {
    previous(ref);
    edit(ref);
  };
}

// Pads tenant_id so the record's canonical text is `size` bytes long.
void pad_record_to(Draft& d, std::size_t size) {
  // size must not be below the current length, or the unsigned subtraction wraps. Padding
  // tenant_id keeps the text canonical but changes the tenant, which is why the 4096-byte row ends
  // at CONFIRMATION_IDENTITY_MISMATCH.
  const std::size_t now = test_support::confirmation_record_text(d.record).size();
  d.record.tenant_id += std::string(size - now, 't');
}

std::string upper(std::string text) {
  for (char& c : text) {
    // Only a to f are raised, so hex text and UUIDs change while other letters stay.
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Well-formed but different from the fixture's id: it passes the format checks, and only the
// comparison with the record's id fails.
const std::string kOtherUuid = "0d2e4f60-1a2b-4c3d-8e4f-5a6b7c8d9e0f";

void set_target(Draft& d, const char* kind, const char* device, std::uint64_t index, std::uint64_t value) {
  d.record.kind = kind;
  d.record.device = device;
  d.record.index = index;
  d.record.value = value;
}

// One mutation of the fixture confirmation per row, against the first check it
// must fail; rows that pass mark the bounds, rows with two faults show the order.
const std::vector<Case>& cases() {
  using Ref = WriteConfirmationRef;
  // The order of groups follows the verifier's check order: reference texts, record bytes and
  // shape, signer, record contents, then the target. A ref naming an id other than the record's is
  // refused as CONFIRMATION_SCHEMA, among the record contents.
  static const std::vector<Case> rows = {
      {"fixture", [](Draft&) {}, "OK"},
      // The reference's texts.
      {"upper-case confirmation id",
       [](Draft& d) { then_ref(d, [](Ref& r) { r.confirmation_id = upper(r.confirmation_id); }); },
       "CONFIRMATION_REFERENCE_FORMAT"},
      {"version digit 5", [](Draft& d) { then_ref(d, [](Ref& r) { r.confirmation_id[14] = '5'; }); },
       "CONFIRMATION_REFERENCE_FORMAT"},
      {"variant digit c", [](Draft& d) { then_ref(d, [](Ref& r) { r.confirmation_id[19] = 'c'; }); },
       "CONFIRMATION_REFERENCE_FORMAT"},
      {"key id of 63 characters", [](Draft& d) { then_ref(d, [](Ref& r) { r.key_id.pop_back(); }); },
       "CONFIRMATION_REFERENCE_FORMAT"},
      {"upper-case key id", [](Draft& d) { then_ref(d, [](Ref& r) { r.key_id = upper(r.key_id); }); },
       "CONFIRMATION_REFERENCE_FORMAT"},
      {"bad id before odd record hex",
       [](Draft& d) {
         then_ref(d, [](Ref& r) {
           // Position 14 is the UUID version digit and 19 the variant. With an odd record hex too,
           // the format code wins, so the id is checked before the record hex.
           r.confirmation_id[14] = '5';
           r.record_hex += "0";
         });
       },
       "CONFIRMATION_REFERENCE_FORMAT"},
      {"record of 4096 bytes passes the length test", [](Draft& d) { pad_record_to(d, 4096); },
       "CONFIRMATION_IDENTITY_MISMATCH"},
      {"record hex of 8193 characters",
       [](Draft& d) {
         pad_record_to(d, 4096);
         // 4096 bytes are 8192 hex characters. One more character, or a 4097-byte record, is
         // refused, so the limit is 4096 decoded bytes.
         then_ref(d, [](Ref& r) { r.record_hex += "0"; });
       },
       "CONFIRMATION_RECORD_HEX"},
      {"record of 4097 bytes", [](Draft& d) { pad_record_to(d, 4097); }, "CONFIRMATION_RECORD_HEX"},
      {"odd record hex", [](Draft& d) { then_ref(d, [](Ref& r) { r.record_hex.pop_back(); }); },
       "CONFIRMATION_RECORD_HEX"},
      {"empty record hex", [](Draft& d) { then_ref(d, [](Ref& r) { r.record_hex.clear(); }); },
       "CONFIRMATION_RECORD_HEX"},
      {"upper-case record hex", [](Draft& d) { then_ref(d, [](Ref& r) { r.record_hex = upper(r.record_hex); }); },
       "CONFIRMATION_RECORD_HEX"},
      {"odd record hex before short signature",
       [](Draft& d) {
         then_ref(d, [](Ref& r) {
           // The record hex is checked before the signature hex, which must be exactly 128
           // lower-case characters.
           r.record_hex.pop_back();
           r.signature_hex.resize(126);
         });
       },
       "CONFIRMATION_RECORD_HEX"},
      {"signature hex of 126 characters", [](Draft& d) { then_ref(d, [](Ref& r) { r.signature_hex.resize(126); }); },
       "CONFIRMATION_SIGNATURE_HEX"},
      {"signature hex of 130 characters", [](Draft& d) { then_ref(d, [](Ref& r) { r.signature_hex += "00"; }); },
       "CONFIRMATION_SIGNATURE_HEX"},
      {"upper-case signature hex",
       [](Draft& d) { then_ref(d, [](Ref& r) { r.signature_hex = upper(r.signature_hex); }); },
       "CONFIRMATION_SIGNATURE_HEX"},
      // The record's bytes and shape.
      {"whitespace between tokens",
       [](Draft& d) { d.text_edit = [](std::string t) { return replaced(t, ":", ": "); }; },
       "CONFIRMATION_NOT_CANONICAL"},
      {"keys out of byte order",
       [](Draft& d) {
         d.text_edit = [](std::string t) {
           const std::string device = R"("device":"M",)";
           const std::string device_id = R"("device_id":"line-2.plc",)";
           // "device" sorts before "device_id" because it is its prefix. Moving it after keeps
           // valid JSON but breaks canonical order.
           return replaced(replaced(t, device, ""), device_id, device_id + device);
         };
       },
       "CONFIRMATION_NOT_CANONICAL"},
      {"not canonical before a foreign signer",
       [](Draft& d) {
         // A trailing line feed is refused before the unlisted signer is looked up.
         d.text_edit = [](std::string t) { return t + "\n"; };
         d.signing.signer = test_support::authority_signing_key("not-listed");
       },
       "CONFIRMATION_NOT_CANONICAL"},
      {"array form",
       [](Draft& d) {
         // Signs the record's array form, captured as it stands when the row runs. That form is
         // accepted.
         d.text_edit = [record = d.record](std::string) {
           return test_support::confirmation_record_array_text(record);
         };
       },
       "OK"},
      {"sixteenth member", [](Draft& d) { d.text_edit = [](std::string t) { return replaced(t, "}", ",\"z\":1}"); }; },
       "CONFIRMATION_SCHEMA"},
      {"sixteenth member before a foreign signer",
       [](Draft& d) {
         // An extra member is a shape fault found before signer lookup.
         d.text_edit = [](std::string t) { return replaced(t, "}", ",\"z\":1}"); };
         d.signing.signer = test_support::authority_signing_key("not-listed");
       },
       "CONFIRMATION_SCHEMA"},
      {"index as text",
       [](Draft& d) { d.text_edit = [](std::string t) { return replaced(t, "\"index\":5", "\"index\":\"5\""); }; },
       "CONFIRMATION_SCHEMA"},
      // The signer.
      {"signer not in the policy",
       [](Draft& d) { d.signing.signer = test_support::authority_signing_key("not-listed"); },
       "CONFIRMATION_KEY_NOT_IN_TRUST_POLICY"},
      {"key for fence dispositions only", [](Draft& d) { d.policy.authority_keys[0].roles = {"fence_disposition"}; },
       "CONFIRMATION_KEY_NOT_IN_TRUST_POLICY"},
      {"key ending this second", [](Draft& d) { d.policy.authority_keys[0].not_after_unix = test_support::kTestNow; },
       "CONFIRMATION_KEY_NOT_IN_TRUST_POLICY"},
      {"key starting this second",
       [](Draft& d) { d.policy.authority_keys[0].not_before_unix = test_support::kTestNow; }, "OK"},
      {"key starting next second, 1 ms before it",
       [](Draft& d) {
         // The key window is compared in whole seconds. kNowMs + 999 falls in second kTestNow,
         // still before a start of kTestNow + 1. The rows above show the start is inclusive and
         // the end exclusive.
         d.policy.authority_keys[0].not_before_unix = test_support::kTestNow + 1;
         d.now_ms = kNowMs + 999;
       },
       "CONFIRMATION_KEY_NOT_IN_TRUST_POLICY"},
      {"-1 ms is the second before the epoch",
       [](Draft& d) {
         // -1 ms belongs to second -1, not 0, so a key starting at the epoch is not yet valid. The
         // record times move to the epoch so that only the key window is in question.
         d.policy.authority_keys[0].not_before_unix = 0;
         d.record.issued_utc = utc_text(0);
         d.record.expires_utc = utc_text(60);
         d.now_ms = -1;
       },
       "CONFIRMATION_KEY_NOT_IN_TRUST_POLICY"},
      {"0 ms is the epoch's second",
       [](Draft& d) {
         d.policy.authority_keys[0].not_before_unix = 0;
         d.record.issued_utc = utc_text(0);
         d.record.expires_utc = utc_text(60);
         // 0 ms is second 0, inside a key window starting at 0.
         d.now_ms = 0;
       },
       "OK"},
      {"signed under the fence-disposition domain",
       [](Draft& d) { d.signing.domain_text = "plc-l1 fence-disposition v1"; }, "CONFIRMATION_SIGNATURE_INVALID"},
      {"signed without the zero byte",
       [](Draft& d) { d.signing.form = test_support::MessageForm::kDomainTextWithoutZeroByte; },
       "CONFIRMATION_SIGNATURE_INVALID"},
      {"signature of other bytes",
       [](Draft& d) { then_ref(d, [](Ref& r) { r.signature_hex[0] = r.signature_hex[0] == '0' ? '1' : '0'; }); },
       "CONFIRMATION_SIGNATURE_INVALID"},
      {"wrong schema and wrong signature",
       [](Draft& d) {
         // With a wrong schema value and a wrong signing domain, the signature code wins. Record
         // values are judged only after the signature, unlike the extra member, which fails first.
         d.record.schema = "plc-write-confirmation/2";
         d.signing.domain_text = "plc-l1 fence-disposition v1";
       },
       "CONFIRMATION_SIGNATURE_INVALID"},
      // What the signed record says.
      {"schema version 2", [](Draft& d) { d.record.schema = "plc-write-confirmation/2"; }, "CONFIRMATION_SCHEMA"},
      {"record names another confirmation",
       [](Draft& d) { then_ref(d, [](Ref& r) { r.confirmation_id = kOtherUuid; }); }, "CONFIRMATION_SCHEMA"},
      {"blank in issued time", [](Draft& d) { d.record.issued_utc[10] = ' '; }, "CONFIRMATION_TIME_FORMAT"},
      {"30 February expiry", [](Draft& d) { d.record.expires_utc = "2027-02-30T00:00:00Z"; },
       "CONFIRMATION_TIME_FORMAT"},
      {"time format before identity",
       [](Draft& d) {
         // An expiry without its Z suffix is refused before the changed tenant is compared.
         d.record.expires_utc = "2027-01-15T08:00:50";
         d.record.tenant_id = "tenant-2";
       },
       "CONFIRMATION_TIME_FORMAT"},
      {"window of 61 s", [](Draft& d) { d.record.expires_utc = utc_text(kConfirmationIssuedUnix + 61); },
       "CONFIRMATION_EXPIRED_OR_NOT_YET_VALID"},
      {"window of 0 s", [](Draft& d) { d.record.expires_utc = d.record.issued_utc; },
       "CONFIRMATION_EXPIRED_OR_NOT_YET_VALID"},
      {"expiry before issue", [](Draft& d) { d.record.expires_utc = utc_text(kConfirmationIssuedUnix - 1); },
       "CONFIRMATION_EXPIRED_OR_NOT_YET_VALID"},
      {"5 s before issue", [](Draft& d) { d.now_ms = kIssuedMs - 5000; }, "OK"},
      {"5.001 s before issue", [](Draft& d) { d.now_ms = kIssuedMs - 5001; }, "CONFIRMATION_EXPIRED_OR_NOT_YET_VALID"},
      {"5 s after expiry", [](Draft& d) { d.now_ms = kExpiresMs + 5000; }, "OK"},
      {"5.001 s after expiry", [](Draft& d) { d.now_ms = kExpiresMs + 5001; }, "CONFIRMATION_EXPIRED_OR_NOT_YET_VALID"},
      {"expired before identity",
       [](Draft& d) {
         // The window may be up to 60 seconds, and 0 or 61 seconds are refused. The clock may be
         // off by up to 5000 ms either side: 5000 ms before issue or after expiry passes, and 5001
         // ms does not. Expiry is judged before identity.
         d.now_ms = kExpiresMs + 5001;
         d.record.site_id = "plant-8";
       },
       "CONFIRMATION_EXPIRED_OR_NOT_YET_VALID"},
      {"other tenant", [](Draft& d) { d.record.tenant_id = "Tenant-1"; }, "CONFIRMATION_IDENTITY_MISMATCH"},
      {"other site", [](Draft& d) { d.site = "plant-8"; }, "CONFIRMATION_IDENTITY_MISMATCH"},
      {"other device", [](Draft& d) { d.record.device_id = "line-3.plc"; }, "CONFIRMATION_IDENTITY_MISMATCH"},
      {"identity before operation",
       [](Draft& d) {
         // Identity is compared before the operation, and the operation before the endpoint.
         d.record.device_id = "line-3.plc";
         d.operation = "op-2024-0002";
       },
       "CONFIRMATION_IDENTITY_MISMATCH"},
      {"other operation", [](Draft& d) { d.record.operation_id = "op-2024-0002"; }, "CONFIRMATION_OPERATION_MISMATCH"},
      {"operation before endpoint",
       [](Draft& d) {
         d.record.operation_id = "op-2024-0002";
         d.port = 503;
       },
       "CONFIRMATION_OPERATION_MISMATCH"},
      {"address with a leading zero",
       [](Draft& d) {
         d.record.plc_endpoint.ipv4 = "010.0.0.1";
         d.ipv4 = "10.0.0.1";
       },
       "CONFIRMATION_ENDPOINT_MISMATCH"},
      {"port 65538 against port 2",
       [](Draft& d) {
         // 65538 is 2 modulo 65536, yet the ports differ. The record's port is compared without
         // being narrowed to 16 bits.
         d.record.plc_endpoint.port = 65538;
         d.port = 2;
       },
       "CONFIRMATION_ENDPOINT_MISMATCH"},
      {"endpoint before trust sequence",
       [](Draft& d) {
         d.record.plc_endpoint.port = 503;
         // The endpoint is compared before the trust-policy sequence, which must equal the
         // policy's.
         d.record.trust_policy_seq = 2;
       },
       "CONFIRMATION_ENDPOINT_MISMATCH"},
      {"issued under another trust sequence", [](Draft& d) { d.record.trust_policy_seq = 2; },
       "CONFIRMATION_TRUST_SEQ_MISMATCH"},
      {"empty operator ref", [](Draft& d) { d.record.operator_ref.clear(); }, "CONFIRMATION_SCHEMA"},
      {"operator ref of 129 characters", [](Draft& d) { d.record.operator_ref = std::string(129, 'o'); },
       "CONFIRMATION_SCHEMA"},
      {"operator ref of 128 characters", [](Draft& d) { d.record.operator_ref = std::string(128, 'o'); }, "OK"},
      {"operator ref with a blank", [](Draft& d) { d.record.operator_ref = "operator 7"; }, "CONFIRMATION_SCHEMA"},
      {"trust sequence before operator ref",
       [](Draft& d) {
         // An operator ref must be 1 to 128 characters with no blank. It is checked after the
         // trust sequence and before kind, as the next row shows.
         d.record.operator_ref.clear();
         d.record.trust_policy_seq = 2;
       },
       "CONFIRMATION_TRUST_SEQ_MISMATCH"},
      {"operator ref before kind",
       [](Draft& d) {
         d.record.operator_ref.clear();
         d.record.kind = "write_word";
       },
       "CONFIRMATION_SCHEMA"},
      // The target against the hard limits.
      {"bit write of D", [](Draft& d) { d.record.device = "D"; }, "CONFIRMATION_KIND_DEVICE"},
      {"kind write_word", [](Draft& d) { d.record.kind = "write_word"; }, "CONFIRMATION_KIND_DEVICE"},
      {"kind write_bit_M", [](Draft& d) { d.record.kind = "write_bit_M"; }, "CONFIRMATION_KIND_DEVICE"},
      {"word write of M", [](Draft& d) { d.record.kind = "write_word_D"; }, "CONFIRMATION_KIND_DEVICE"},
      {"device m", [](Draft& d) { d.record.device = "m"; }, "CONFIRMATION_KIND_DEVICE"},
      {"device MM", [](Draft& d) { d.record.device = "MM"; }, "CONFIRMATION_KIND_DEVICE"},
      {"device X", [](Draft& d) { d.record.device = "X"; }, "CONFIRMATION_KIND_DEVICE"},
      {"kind before index",
       [](Draft& d) {
         // Only write_bit with M or Y, or write_word_D with D, is accepted. Devices are single
         // upper-case letters. The pairing is checked before the index.
         d.record.device = "D";
         d.record.index = 99;
       },
       "CONFIRMATION_KIND_DEVICE"},
      {"M63 = 1", [](Draft& d) { d.record.index = 63; }, "OK"},
      {"M64", [](Draft& d) { d.record.index = 64; }, "CONFIRMATION_TARGET_OUTSIDE_HARD_LIMIT"},
      {"M index 2^32 + 5", [](Draft& d) { d.record.index = (std::uint64_t{1} << 32) + 5; },
       "CONFIRMATION_TARGET_OUTSIDE_HARD_LIMIT"},
      {"M5 = 2", [](Draft& d) { d.record.value = 2; }, "CONFIRMATION_TARGET_OUTSIDE_HARD_LIMIT"},
      {"Y1 = 1", [](Draft& d) { set_target(d, "write_bit", "Y", 1, 1); }, "OK"},
      {"Y2", [](Draft& d) { set_target(d, "write_bit", "Y", 2, 0); }, "CONFIRMATION_TARGET_OUTSIDE_HARD_LIMIT"},
      {"D1 = 65535", [](Draft& d) { set_target(d, "write_word_D", "D", 1, 65535); }, "OK"},
      {"D1 = 65536", [](Draft& d) { set_target(d, "write_word_D", "D", 1, 65536); },
       "CONFIRMATION_TARGET_OUTSIDE_HARD_LIMIT"},
      {"D2", [](Draft& d) { set_target(d, "write_word_D", "D", 2, 0); }, "CONFIRMATION_TARGET_OUTSIDE_HARD_LIMIT"},
  };
  // Hard limits: M takes index 0 to 63 and value 0 or 1, Y takes index 1, and D takes index 1 with
  // value up to 65535. 2^32 + 5 is refused, so the index is not narrowed to 32 bits.
  return rows;
}

TEST(WriteConfirmation, OneMutationPerRow) {
  for (const Case& row : cases()) {
    // A fresh draft per row, since rows edit it in place.
    Draft draft;
    row.edit(draft);
    EXPECT_EQ(test_support::code_of(draft.verify()), row.code) << row.name;
  }
}

// Each refusal knob of the fixture signer gives exactly its code, so process tests
// that ask the signer for a refusal get the one they name.
TEST(WriteConfirmation, FixtureSignerRefusalKnobs) {
  // Every refusal the verifier can give is listed.
  const std::vector<std::string> codes = {
      "CONFIRMATION_REFERENCE_FORMAT",
      "CONFIRMATION_RECORD_HEX",
      "CONFIRMATION_SIGNATURE_HEX",
      "CONFIRMATION_NOT_CANONICAL",
      "CONFIRMATION_SCHEMA",
      "CONFIRMATION_KEY_NOT_IN_TRUST_POLICY",
      "CONFIRMATION_SIGNATURE_INVALID",
      "CONFIRMATION_TIME_FORMAT",
      "CONFIRMATION_EXPIRED_OR_NOT_YET_VALID",
      "CONFIRMATION_IDENTITY_MISMATCH",
      "CONFIRMATION_OPERATION_MISMATCH",
      "CONFIRMATION_ENDPOINT_MISMATCH",
      "CONFIRMATION_TRUST_SEQ_MISMATCH",
      "CONFIRMATION_KIND_DEVICE",
      "CONFIRMATION_TARGET_OUTSIDE_HARD_LIMIT",
  };
  const TrustPolicy policy = test_support::confirmation_trust_policy();
  for (const std::string& code : codes) {
    // The fixture signer builds a ref meant to fail with exactly this code against the fixture
    // policy, binding and time.
    const auto ref = test_support::confirmation_refused_with(code);
    ASSERT_TRUE(ref) << code;
    const auto confirmed =
        verify_write_confirmation(*ref, policy, test_support::fixture_confirmation_binding(), kNowMs);
    ASSERT_FALSE(confirmed) << code;
    // The error carries only its code, with no OS error number.
    EXPECT_EQ(confirmed.error(), util::ErrorCode(confirmed.error().code)) << "no OS number";
    EXPECT_EQ(confirmed.error().code, code);
  }
  // A code outside the verifier's list gets no ref from the fixture signer.
  EXPECT_FALSE(test_support::confirmation_refused_with("CONFIRMATION_ALREADY_CONSUMED"));
}

}  // namespace
}  // namespace kestrane::trust

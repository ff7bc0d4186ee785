/*
 * Tests SessionBinding's wire forms. A hand-written compact text parses strictly into the expected
 * fields, serializes back to the same bytes, and hashes to binding_sha256. A table of texts
 * compares the permissive reader from_json_bytes with the strict parse; every text the reader
 * refuses is also refused by the strict parse, which accepts only the exact compact text. Further
 * tests show that a missing confirmation reads as none and that equality covers every field,
 * including the optional confirmation and ProfileRef on its own.
 */
#include "profile/session_binding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/signers/manifest_fixtures.h"
#include "support/test_text.h"
#include "util/hex.h"

namespace kestrane::profile {
namespace {

using test_support::replaced;

// Written by hand in the compact form: the record must read this text as the
// manifest format names it, independently of the fixtures.
const std::string kManifest =
    R"({"schema":"kestrane-owner-manifest/2","operation_id":"op-1","lease_id":"lease-1","epoch":7,)"
    R"("operation_class":"single_write","tenant_id":"t","site_id":"s","device_id":"d",)"
    R"("endpoint":{"ipv4":"10.0.0.9","port":502},"profile":{"family":"f","version":1,"sha256":"p"},)"
    R"("site_policy":{"revision":3,"sha256":"sp"},"trust_policy":{"seq":4,"sha256":"tp"},)"
    R"("write_confirmation":{"confirmation_id":"c","record_hex":"r","signature_hex":"g","key_id":"k"},)"
    R"("budget_ms":1000,"close_reserve_ms":25,"exchange_min_ms":5,"context_hex":"00","context_sha256":"h"})";

TEST(SessionBinding, ReadsTheWireNamesInOrder) {
  // The strict parse takes only the exact form that serialization produces.
  const auto binding = parse_strict_session_binding(util::as_bytes(kManifest));
  ASSERT_TRUE(binding);
  // Aggregate order follows the declared fields, which match the key order of kManifest.
  const SessionBinding expected{"kestrane-owner-manifest/2",
                                "op-1",
                                "lease-1",
                                7,
                                OperationClass::single_write,
                                "t",
                                "s",
                                "d",
                                Endpoint{"10.0.0.9", 502},
                                ProfileRef{"f", 1, "p"},
                                SitePolicyRef{3, "sp"},
                                TrustPolicyRef{4, "tp"},
                                trust::WriteConfirmationRef{"c", "r", "g", "k"},
                                1000,
                                25,
                                5,
                                "00",
                                "h"};
  EXPECT_EQ(*binding, expected);
  // Serializing gives kManifest byte for byte, so the compact text is the serializer's own output.
  EXPECT_EQ(test_support::text_of(serialize_session_binding_bytes(expected)), kManifest);
  // The binding digest is the SHA-256 of that compact text.
  EXPECT_EQ(binding_sha256(expected), util::sha256_hex(util::as_bytes(kManifest)));
  // The dotted endpoint text becomes four bytes in written order.
  EXPECT_EQ(binding->endpoint_ipv4(), (std::array<std::uint8_t, 4>{10, 0, 0, 9}));
}

TEST(SessionBinding, FixtureManifestsRoundTrip) {
  for (const SessionBinding& binding : {test_support::valid_read_manifest(), test_support::valid_write_manifest()}) {
    // The fixture helper writes the compact text, which the strict parse must accept back
    // unchanged.
    const std::string text = test_support::manifest_text(binding);
    const auto read = parse_strict_session_binding(util::as_bytes(text));
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, binding);
    EXPECT_EQ(test_support::text_of(serialize_session_binding_bytes(*read)), text);
  }
}

// A text builder paired with whether the permissive reader takes it; the strict verdict comes from
// comparing with kManifest.
struct FormCase {
  const char* name;
  std::function<std::string()> text;
  bool reader_accepts;
};

// What the reader takes and what only the strict form lets through: every text the
// reader refuses is refused by the strict parse too.
TEST(SessionBinding, ReaderFormsAndTheStrictForm) {
  // The confirmation object's text, reused by rows that replace or remove it.
  const std::string wc = R"({"confirmation_id":"c","record_hex":"r","signature_hex":"g","key_id":"k"})";
  const std::vector<FormCase> cases = {
      {"compact form", [] { return kManifest; }, true},
      {"trailing line feed", [] { return kManifest + "\n"; }, true},
      {"leading blank", [] { return " " + kManifest; }, true},
      {"space after a colon", [] { return replaced(kManifest, R"("epoch":7)", R"("epoch": 7)"); }, true},
      {"members in another order",
       [] {
         // Removes lease_id and reinserts it after epoch, so the same members appear in another
         // order.
         return replaced(replaced(kManifest, R"("lease_id":"lease-1",)", ""), R"("epoch":7,)",
                         R"("epoch":7,"lease_id":"lease-1",)");
       },
       true},
      {"array form of the record",
       [] { return test_support::manifest_array_text(test_support::valid_read_manifest()); }, true},
      {"array form of the endpoint",
       [] { return replaced(kManifest, R"({"ipv4":"10.0.0.9","port":502})", R"(["10.0.0.9",502])"); }, true},
      {"array form of the confirmation", [&] { return replaced(kManifest, wc, R"(["c","r","g","k"])"); }, true},
      {"operation class as an object",
       [] { return replaced(kManifest, R"("single_write")", R"({"single_write":null})"); }, true},
      {"write_confirmation left out", [&] { return replaced(kManifest, R"("write_confirmation":)" + wc + ",", ""); },
       true},
      {"escaped solidus", [] { return replaced(kManifest, R"("op-1")", R"("op\/1")"); }, true},
      {"printable character escaped", [] { return replaced(kManifest, R"("op-1")", R"("op\u002d1")"); }, true},
      {"key escaped", [] { return replaced(kManifest, R"("epoch")", R"("\u0065poch")"); }, true},
      {"unknown key", [] { return replaced(kManifest, R"("epoch":7,)", R"("epoch":7,"epochs":7,)"); }, false},
      {"key given twice", [] { return replaced(kManifest, R"("epoch":7,)", R"("epoch":7,"epoch":7,)"); }, false},
      {"unknown key in the endpoint", [] { return replaced(kManifest, R"("port":502})", R"("port":502,"x":1})"); },
       false},
      {"missing budget", [] { return replaced(kManifest, R"("budget_ms":1000,)", ""); }, false},
      {"port 65536", [] { return replaced(kManifest, R"("port":502)", R"("port":65536)"); }, false},
      {"epoch -1", [] { return replaced(kManifest, R"("epoch":7)", R"("epoch":-1)"); }, false},
      {"epoch 1.0", [] { return replaced(kManifest, R"("epoch":7)", R"("epoch":1.0)"); }, false},
      {"epoch 1e1", [] { return replaced(kManifest, R"("epoch":7)", R"("epoch":1e1)"); }, false},
      {"epoch 2^64", [] { return replaced(kManifest, R"("epoch":7)", R"("epoch":18446744073709551616)"); }, false},
      {"epoch as text", [] { return replaced(kManifest, R"("epoch":7)", R"("epoch":"7")"); }, false},
      {"operation class write", [] { return replaced(kManifest, R"("single_write")", R"("write")"); }, false},
      {"operation class by number", [] { return replaced(kManifest, R"("single_write")", "1"); }, false},
      {"confirmation with three texts", [&] { return replaced(kManifest, wc, R"(["c","r","g"])"); }, false},
      {"array of 17 elements",
       [] {
         // The array form has one element per field, eighteen in all; cutting at the last comma
         // before a string drops the final element.
         const std::string text = test_support::manifest_array_text(test_support::valid_read_manifest());
         return text.substr(0, text.rfind(",\"")) + "]";
       },
       false},
      {"array of 19 elements",
       [] {
         const std::string text = test_support::manifest_array_text(test_support::valid_read_manifest());
         // Adds a null element, one more than the fields.
         return replaced(text, "]", ",null]");
       },
       false},
      {"a string", [] { return std::string(R"("manifest")"); }, false},
      {"empty", [] { return std::string(); }, false},
  };
  for (const FormCase& row : cases) {
    const std::string text = row.text();
    // Whether the permissive reader accepts the text must match the row's flag.
    EXPECT_EQ(util::from_json_bytes<SessionBinding>(util::as_bytes(text)).has_value(), row.reader_accepts) << row.name;
    // The strict parse accepts a text exactly when it is the compact manifest itself.
    EXPECT_EQ(parse_strict_session_binding(util::as_bytes(text)).has_value(), text == kManifest) << row.name;
  }
}

TEST(SessionBinding, WriteConfirmationLeftOutReadsAsNone) {
  const std::string text = replaced(
      kManifest, R"("write_confirmation":{"confirmation_id":"c","record_hex":"r","signature_hex":"g","key_id":"k"},)",
      "");
  const auto binding = util::from_json_bytes<SessionBinding>(util::as_bytes(text));
  ASSERT_TRUE(binding);
  // Leaving out the key gives an empty optional rather than an error.
  EXPECT_FALSE(binding->write_confirmation);
}

TEST(SessionBinding, Equality) {
  const SessionBinding read = test_support::valid_read_manifest();
  const SessionBinding write = test_support::valid_write_manifest();
  EXPECT_EQ(read, test_support::valid_read_manifest()) << "both without a confirmation";
  EXPECT_NE(read, write);

  SessionBinding other = read;
  other.context_hex += "00";
  EXPECT_NE(other, read) << "context_hex";

  other = write;
  // Flips the low bit of the key id's last character, so the confirmations differ in that member
  // only.
  other.write_confirmation->key_id.back() ^= 1;
  EXPECT_NE(other, write) << "key_id";

  other = write;
  other.write_confirmation.reset();
  // The class is set to match the write fixture, so the confirmation's presence is the only
  // difference left.
  other.operation_class = OperationClass::single_write;
  EXPECT_NE(other, write) << "confirmation on one side only";

  // ProfileRef compares on its own, and a change of version alone makes two references unequal.
  ProfileRef profile = read.profile;
  EXPECT_EQ(profile, read.profile);
  profile.version = 2;
  EXPECT_NE(profile, read.profile);
}

}  // namespace
}  // namespace kestrane::profile

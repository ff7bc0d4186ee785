/*
 * Tests reading and binding of a release. parse_release accepts a release as a JSON object or as
 * an array of its field values in json_fields order, and refuses every other shape with
 * ROOT_RELEASE_SCHEMA. bind_root_approved_release checks a release against the compiled root, the
 * package inputs and a time, and it keeps a fixed order of checks. Shape is checked first, then
 * the input pins, the site policy and audit, the empty allowlist, the authority scope and chain
 * sequence, and expiry. Each row starts from valid first-install inputs and changes one thing, so
 * its code shows which check fires first.
 */
#include "activation/release.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "activation/codes.h"
#include "activation/release_binding.h"
#include "support/signers/release_package.h"
#include "support/signers/site_fixtures.h"
#include "support/signers/trust_signer.h"
#include "trust/compiled_root.h"
#include "util/hex.h"
#include "util/json_record.h"

namespace kestrane::activation {
namespace {

using test_support::kTestNow;

std::string release_text(const util::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Aborts if there is no compiled root, so every binding test runs against the pinned test root.
trust::Ed25519PublicKey compiled_root() {
  const auto root = trust::compiled_trust_root();
  if (!root) std::abort();  // the test presets pin the test root
  return *root;
}

using PackageInputs = test_support::FirstInstallInputs;
using test_support::first_install_inputs;

// A release that binds `inputs`; its artifact digests are not looked at here.
Release release_for(const PackageInputs& inputs) { return test_support::release_for(inputs, std::string(64, 'a')); }

// The object form, produced by the record serializer.
std::string object_text(const Release& release) { return release_text(util::serialize_record_bytes(release)); }

// The array form: each field's value as a JSON string in json_fields order. The last comma is
// overwritten with ']', so two fields "a","b" give ["a","b"].
std::string array_text(const Release& release) {
  std::string text = "[";
  std::apply([&](const auto&... field) { ((text += "\"" + release.*field.member + "\","), ...); },
             Release::json_fields());
  text.back() = ']';
  return text;
}

TEST(ReleaseReading, TheObjectAndTheArrayFormGiveTheSameRelease) {
  const Release release = release_for(first_install_inputs(false));
  const auto from_object = parse_release(util::as_bytes(object_text(release)));
  ASSERT_TRUE(from_object);
  EXPECT_EQ(*from_object, release);
  const auto from_array = parse_release(util::as_bytes(array_text(release)));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, release);
  // Whitespace around the value, and escapes, are JSON's own.
  const std::string spaced = " \r\n" + object_text(release) + "\t\n ";
  EXPECT_TRUE(parse_release(util::as_bytes(spaced)));
  std::string escaped = object_text(release);
  // Replaces the 15-character id with JSON escapes for '-' and '/', and the parser decodes them to
  // "release-2026/12".
  escaped.replace(escaped.find("release-2026-12"), 15, "release\\u002d2026\\/12");
  const auto decoded = parse_release(util::as_bytes(escaped));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->release_id, "release-2026/12");
}

TEST(ReleaseReading, RefusesEveryOtherShape) {
  const std::string valid = object_text(release_for(first_install_inputs(false)));
  const std::string array = array_text(release_for(first_install_inputs(false)));
  const auto edited = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Every text must be refused with ROOT_RELEASE_SCHEMA. The cases cover extra, repeated, missing
  // or mistyped keys, wrong array lengths, nested values, trailing bytes, empty input and a bare
  // string.
  const std::string refused[] = {
      edited(valid, "}", R"(,"comment":"x"})"),                   // a fifteenth key
      edited(valid, "}", R"(,"release_id":"release-2026-12"})"),  // a repeated key
      edited(valid, R"("release-2026-12")", "2026"),              // a number for a text
      edited(valid, R"("release-2026-12")", "null"),
      edited(valid, R"("release_id":"release-2026-12",)", ""),  // a missing key
      edited(array, "[", R"(["x",)"),                           // fifteen elements
      edited(array, R"("release-2026-12",)", ""),               // thirteen
      edited(array, R"("release-2026-12")", R"(["release-2026-12"])"),
      valid + "x",
      valid + valid,
      "",
      "\"release\"",
  };
  for (const std::string& text : refused) {
    const auto parsed = parse_release(util::as_bytes(text));
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().code, codes::ROOT_RELEASE_SCHEMA) << text;
  }
}

struct BindingRow {
  const char* what;
  std::function<void(Release&, PackageInputs&)> change;
  std::string_view code;  // empty: the binding holds
};

// Re-signs the trust chain with one payload edit, leaving the release as it was.
void resign_chain(PackageInputs& inputs, const std::function<void(trust::PolicyPayload&)>& edit, Release& release) {
  // Builds a one-policy chain and edits its last payload, then re-encodes it. The release's chain
  // digest is updated so the pin check passes and the edit reaches the later checks.
  auto policies = test_support::chain_policies(1);
  edit(policies.back());
  inputs.trust_chain = test_support::chain_file(test_support::trust_lines(policies));
  release.trust_chain_sha256 = util::sha256_hex(util::as_bytes(inputs.trust_chain));
}

TEST(ReleaseBinding, EachCheckInItsOrder) {
  // A two-byte UTF-8 character. The limit counts bytes, so 64 of them (128 bytes) pass and one
  // more byte fails.
  const std::string two_byte_e = "\xC3\xA9";
  std::string id_128;
  for (int i = 0; i < 64; ++i) id_128 += two_byte_e;  // 64 characters, 128 bytes
  // Rows follow the order of the checks. "shape before pins" shows a shape fault outranks a pin
  // fault. "site policy pin, before it is validated" shows a pin mismatch is reported before the
  // policy's content is read.
  const std::vector<BindingRow> rows = {
      {"valid", [](Release&, PackageInputs&) {}, ""},
      {"status with a blank", [](Release& r, PackageInputs&) { r.status += " "; }, "ROOT_RELEASE_BINDING"},
      {"another schema", [](Release& r, PackageInputs&) { r.schema.back() = '1'; }, "ROOT_RELEASE_BINDING"},
      {"another profile", [](Release& r, PackageInputs&) { r.profile_sha256.back() ^= 1; }, "ROOT_RELEASE_BINDING"},
      {"another root", [](Release& r, PackageInputs&) { r.public_root_sha256.front() ^= 1; }, "ROOT_RELEASE_BINDING"},
      {"release id of 128 bytes", [&](Release& r, PackageInputs&) { r.release_id = id_128; }, ""},
      {"release id of 129 bytes", [&](Release& r, PackageInputs&) { r.release_id = id_128 + "x"; },
       "ROOT_RELEASE_BINDING"},
      {"empty release id", [](Release& r, PackageInputs&) { r.release_id.clear(); }, "ROOT_RELEASE_BINDING"},
      {"server name of 129 bytes", [](Release& r, PackageInputs&) { r.server_name.assign(129, 's'); },
       "ROOT_RELEASE_BINDING"},
      {"upper-case product digest", [](Release& r, PackageInputs&) { r.product_sha256.assign(64, 'A'); },
       "ROOT_RELEASE_BINDING"},
      {"verifier digest of 63", [](Release& r, PackageInputs&) { r.verifier_sha256.pop_back(); },
       "ROOT_RELEASE_BINDING"},
      {"helper digest not hex", [](Release& r, PackageInputs&) { r.activation_helper_sha256.back() = 'g'; },
       "ROOT_RELEASE_BINDING"},
      {"custody digest of 65", [](Release& r, PackageInputs&) { r.custody_receipt_sha256 += "a"; },
       "ROOT_RELEASE_BINDING"},
      {"shape before pins",
       [](Release& r, PackageInputs& in) {
         r.status.clear();
         in.site_policy += " ";
       },
       "ROOT_RELEASE_BINDING"},
      {"site policy pin, before it is validated", [](Release&, PackageInputs& in) { in.site_policy = "not json"; },
       "ROOT_APPROVED_PUBLIC_INPUT_PIN"},
      {"audit pin", [](Release&, PackageInputs& in) { in.site_audit += "\n"; }, "ROOT_APPROVED_PUBLIC_INPUT_PIN"},
      {"chain pin", [](Release&, PackageInputs& in) { in.trust_chain += "\n"; }, "ROOT_APPROVED_PUBLIC_INPUT_PIN"},
      {"site policy refused",
       [](Release& r, PackageInputs& in) {
         in.site_policy = "{}";
         // Re-pins the digest so the pin check passes and the site policy schema check is reached.
         r.site_policy_sha256 = util::sha256_hex(util::as_bytes(in.site_policy));
       },
       "SITE_POLICY_SCHEMA"},
      {"audit chain of another policy",
       [](Release& r, PackageInputs& in) {
         in.site_audit = test_support::site_files(1).audit;
         // The audit from another policy's site files is re-pinned, so only the audit-to-policy
         // match fails.
         r.site_audit_sha256 = util::sha256_hex(util::as_bytes(in.site_audit));
       },
       "SITE_POLICY_AUDIT_TAIL_MISMATCH"},
      {"one allow entry",
       [](Release& r, PackageInputs& in) {
         in = first_install_inputs(true);
         // Inputs with one allow entry and a release matching them, so every pin holds and only
         // the allowlist check fails.
         r = release_for(in);
       },
       "INITIAL_INSTALL_WRITE_ALLOWLIST_MUST_BE_EMPTY"},
      {"chain of another authority",
       [](Release& r, PackageInputs& in) {
         resign_chain(
             in, [](trust::PolicyPayload& p) { p.authority_id = "another-authority"; }, r);
       },
       "ROOT_RELEASE_AUTHORITY_SCOPE"},
      {"chain of another server",
       [](Release& r, PackageInputs& in) {
         resign_chain(
             in, [](trust::PolicyPayload& p) { p.server_name = "other.example.test"; }, r);
       },
       "ROOT_RELEASE_AUTHORITY_SCOPE"},
      {"chain that does not start the sequence",
       [](Release& r, PackageInputs& in) {
         resign_chain(
             in, [](trust::PolicyPayload& p) { p.seq = 2; }, r);
       },
       "TRUST_CHAIN_NOT_NEXT"},
  };
  // Each row starts from fresh valid inputs and a release bound to them, so rows never affect each
  // other.
  for (const auto& row : rows) {
    PackageInputs inputs = first_install_inputs(false);
    Release release = release_for(inputs);
    row.change(release, inputs);
    // Binds at kTestNow, inside the chain's validity, so no row fails on time.
    const auto bound = bind_root_approved_release(release, compiled_root(), inputs.view(), kTestNow);
    if (row.code.empty()) {
      ASSERT_TRUE(bound) << row.what << ": " << bound.error().code;
      EXPECT_EQ(bound->site_sha256, release.site_policy_sha256) << row.what;
      // The bound trust digest is the digest of the last policy payload in the one-policy chain.
      EXPECT_EQ(bound->trust_sha256,
                test_support::payload_digest(test_support::policy_payload_text(test_support::chain_policies(1).back())))
          << row.what;
    } else {
      ASSERT_FALSE(bound) << row.what;
      EXPECT_EQ(bound.error().code, row.code) << row.what;
    }
  }
}

TEST(ReleaseBinding, AnExpiredChainIsRefusedOnceTheSiteChecksHavePassed) {
  const PackageInputs inputs = first_install_inputs(false);
  const Release release = release_for(inputs);
  // One second past the chain's not-after time.
  const auto expired =
      bind_root_approved_release(release, compiled_root(), inputs.view(), test_support::kTestNotAfterUnix + 1);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().code, "TRUST_POLICY_EXPIRED");
  // With a site fault as well, the site's code comes first.
  PackageInputs with_allow = first_install_inputs(true);
  // Both the allowlist and expiry fail here, and the allowlist code is the one reported.
  const auto site_first = bind_root_approved_release(release_for(with_allow), compiled_root(), with_allow.view(),
                                                     test_support::kTestNotAfterUnix + 1);
  ASSERT_FALSE(site_first);
  EXPECT_EQ(site_first.error().code, codes::INITIAL_INSTALL_WRITE_ALLOWLIST_MUST_BE_EMPTY);
}

}  // namespace
}  // namespace kestrane::activation

/*
 * Tests validate_owner_manifest by applying one edit to a fresh copy of the valid read-manifest
 * fixture and comparing the refusal code, reduced to text. Rows that pass mark the edges of each
 * range, and rows with two faults show the order of checks: context form, identity, budget, timing
 * knobs, context digest, endpoint, profile, local state references, then class against
 * confirmation. Further tests check that a refusal carries no OS error number, that the fixture
 * helper can produce every code for both the read and write fixtures, and that the fixtures
 * reference the fixture site policy, trust policy and pinned profile digest.
 */
#include "profile/manifest_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "profile/profile_pins.h"
#include "support/result_code.h"
#include "support/signers/manifest_fixtures.h"
#include "support/signers/site_fixtures.h"
#include "support/signers/trust_signer.h"
#include "trust/chain_loading.h"
#include "util/hex.h"

namespace kestrane::profile {
namespace {

// Reduces the validation result to its code text, so each row compares a plain string with "OK" or
// a refusal code.
std::string code_of(const SessionBinding& binding) { return test_support::code_of(validate_owner_manifest(binding)); }

// Stores the hex together with the digest of its decoded bytes, so an edit made through this
// helper fails only the context's form and never its digest; when the hex does not decode, the
// digest of empty bytes is stored instead.
void set_context(SessionBinding& b, const std::string& hex) {
  b.context_hex = hex;
  const auto bytes = util::decode_hex_pairs(hex);
  b.context_sha256 = util::sha256_hex(bytes ? *bytes : util::Bytes{});
}

// One table row: a label printed when the row fails, an edit applied to the fixture, and the code
// the validator must return.
struct Mutation {
  const char* name;
  std::function<void(SessionBinding&)> edit;
  const char* code;
};

// A well-formed 64-character lowercase digest; rows use it where a digest must have the right form
// but not match.
const std::string kDigest(64, 'a');

// One mutation of the fixture read manifest per row, against the first test it
// must fail; rows that pass mark the bounds, rows with two faults show the order.
const std::vector<Mutation>& cases() {
  using B = SessionBinding;
  // Built once on first call; each row's lambda edits only the copy it receives.
  static const std::vector<Mutation> rows = {
      {"fixture", [](B&) {}, "OK"},
      // The context's form comes first.
      {"context of 8192 bytes", [](B& b) { set_context(b, std::string(16384, 'c')); }, "OK"},
      {"context of 8193 bytes", [](B& b) { set_context(b, std::string(16386, 'c')); }, "MANIFEST_CONTEXT_INVALID"},
      {"odd context", [](B& b) { b.context_hex.pop_back(); }, "MANIFEST_CONTEXT_INVALID"},
      {"upper-case context", [](B& b) { set_context(b, "0A"); }, "MANIFEST_CONTEXT_INVALID"},
      {"empty context", [](B& b) { set_context(b, ""); }, "MANIFEST_CONTEXT_INVALID"},
      {"context before schema",
       [](B& b) {
         // One hex character is an odd length, so the context form fails while the schema also
         // fails; the expected code shows the context is checked first.
         b.context_hex = "0";
         b.schema = "kestrane-owner-manifest/1";
       },
       "MANIFEST_CONTEXT_INVALID"},
      {"context form before budget",
       [](B& b) {
         // Three characters, again an odd length, paired with a budget of 0, which alone would
         // give the budget code.
         b.context_hex = "abc";
         b.budget_ms = 0;
       },
       "MANIFEST_CONTEXT_INVALID"},
      // Identity.
      {"schema /1", [](B& b) { b.schema = "kestrane-owner-manifest/1"; }, "MANIFEST_IDENTITY_INVALID"},
      {"operation id of 128 characters", [](B& b) { b.operation_id = std::string(128, 'o'); }, "OK"},
      {"operation id of 129 characters", [](B& b) { b.operation_id = std::string(129, 'o'); },
       "MANIFEST_IDENTITY_INVALID"},
      {"lease id with a blank", [](B& b) { b.lease_id = "lease 1"; }, "MANIFEST_IDENTITY_INVALID"},
      {"lease id with a solidus", [](B& b) { b.lease_id = "lease/1"; }, "MANIFEST_IDENTITY_INVALID"},
      {"epoch 0", [](B& b) { b.epoch = 0; }, "MANIFEST_IDENTITY_INVALID"},
      {"empty tenant", [](B& b) { b.tenant_id.clear(); }, "MANIFEST_IDENTITY_INVALID"},
      {"site with a comma", [](B& b) { b.site_id = "plant,7"; }, "MANIFEST_IDENTITY_INVALID"},
      {"empty device", [](B& b) { b.device_id.clear(); }, "MANIFEST_IDENTITY_INVALID"},
      {"identity before budget",
       [](B& b) {
         // An empty device fails identity while budget 0 fails too; identity is reported.
         b.device_id.clear();
         b.budget_ms = 0;
       },
       "MANIFEST_IDENTITY_INVALID"},
      // Budget and timing knobs.
      {"budget 0", [](B& b) { b.budget_ms = 0; }, "MANIFEST_BUDGET_OUTSIDE_B5_LIMIT"},
      {"budget 5001", [](B& b) { b.budget_ms = 5001; }, "MANIFEST_BUDGET_OUTSIDE_B5_LIMIT"},
      {"budget 5000", [](B& b) { b.budget_ms = 5000; }, "OK"},
      {"budget 26, the least the knobs allow",
       [](B& b) {
         // 26 is the smallest budget that fits a close reserve of 25 plus an exchange minimum of
         // 1, the lowest value each knob accepts.
         b.budget_ms = 26;
         b.close_reserve_ms = 25;
         b.exchange_min_ms = 1;
       },
       "OK"},
      {"budget 25",
       [](B& b) {
         // With budget 25, reserve 25 plus minimum 1 gives 26, which exceeds the budget, so the
         // knobs are refused even though 25 lies inside the budget's 1 to 5000 range.
         b.budget_ms = 25;
         b.close_reserve_ms = 25;
         b.exchange_min_ms = 1;
       },
       "MANIFEST_TIMING_KNOBS_INVALID"},
      {"budget before knobs",
       [](B& b) {
         // Budget 5001 is out of range and a close reserve of 0 breaks the knobs; the budget code
         // wins.
         b.budget_ms = 5001;
         b.close_reserve_ms = 0;
       },
       "MANIFEST_BUDGET_OUTSIDE_B5_LIMIT"},
      {"budget before context digest",
       [](B& b) {
         // A mismatched context digest is hidden by the earlier budget check.
         b.budget_ms = 5001;
         b.context_sha256 = kDigest;
       },
       "MANIFEST_BUDGET_OUTSIDE_B5_LIMIT"},
      {"close reserve 24", [](B& b) { b.close_reserve_ms = 24; }, "MANIFEST_TIMING_KNOBS_INVALID"},
      {"close reserve 2001", [](B& b) { b.close_reserve_ms = 2001; }, "MANIFEST_TIMING_KNOBS_INVALID"},
      {"exchange minimum 0", [](B& b) { b.exchange_min_ms = 0; }, "MANIFEST_TIMING_KNOBS_INVALID"},
      {"exchange minimum 2001", [](B& b) { b.exchange_min_ms = 2001; }, "MANIFEST_TIMING_KNOBS_INVALID"},
      {"25 + 75 within 100",
       [](B& b) {
         // The sum rule allows equality: 25 + 75 = 100 passes, while the next row's 25 + 76 = 101
         // is refused.
         b.budget_ms = 100;
         b.close_reserve_ms = 25;
         b.exchange_min_ms = 75;
       },
       "OK"},
      {"25 + 76 beyond 100",
       [](B& b) {
         b.budget_ms = 100;
         b.close_reserve_ms = 25;
         b.exchange_min_ms = 76;
       },
       "MANIFEST_TIMING_KNOBS_INVALID"},
      {"knobs before context digest",
       [](B& b) {
         // An exchange minimum of 0 is refused before the mismatched digest is examined.
         b.exchange_min_ms = 0;
         b.context_sha256 = kDigest;
       },
       "MANIFEST_TIMING_KNOBS_INVALID"},
      // The context's digest.
      {"upper-case context digest",
       [](B& b) {
         // Upper-casing keeps the same hex value but breaks the lowercase form, which is enough
         // for a refusal.
         for (char& c : b.context_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       "MANIFEST_CONTEXT_INVALID"},
      {"digest of other bytes", [](B& b) { b.context_sha256 = util::sha256_hex(util::as_bytes("other")); },
       "MANIFEST_CONTEXT_INVALID"},
      {"context digest before endpoint",
       [](B& b) {
         // A port of 0 would fail the endpoint, but the digest check runs earlier.
         b.context_sha256 = kDigest;
         b.endpoint.port = 0;
       },
       "MANIFEST_CONTEXT_INVALID"},
      // Endpoint.
      {"three parts", [](B& b) { b.endpoint.ipv4 = "10.20.5"; }, "MANIFEST_ENDPOINT_INVALID"},
      {"five parts", [](B& b) { b.endpoint.ipv4 = "10.20.0.5.1"; }, "MANIFEST_ENDPOINT_INVALID"},
      {"part above 255", [](B& b) { b.endpoint.ipv4 = "10.20.0.256"; }, "MANIFEST_ENDPOINT_INVALID"},
      {"leading zero", [](B& b) { b.endpoint.ipv4 = "10.20.0.05"; }, "MANIFEST_ENDPOINT_INVALID"},
      {"trailing full stop", [](B& b) { b.endpoint.ipv4 = "10.20.0.5."; }, "MANIFEST_ENDPOINT_INVALID"},
      {"port 0", [](B& b) { b.endpoint.port = 0; }, "MANIFEST_ENDPOINT_INVALID"},
      {"endpoint before profile",
       [](B& b) {
         // Profile version 2 alone gives the profile code; paired with port 0, the endpoint is
         // reported.
         b.endpoint.port = 0;
         b.profile.version = 2;
       },
       "MANIFEST_ENDPOINT_INVALID"},
      // Profile.
      {"profile version 2", [](B& b) { b.profile.version = 2; }, "MANIFEST_PROFILE_MISMATCH"},
      {"family in other case", [](B& b) { b.profile.family = "Kestrane-mx-profile"; }, "MANIFEST_PROFILE_MISMATCH"},
      {"digest of another table", [](B& b) { b.profile.sha256 = kDigest; }, "MANIFEST_PROFILE_MISMATCH"},
      {"profile before local state",
       [](B& b) {
         // A site revision of 0 alone gives the local state code; the profile check comes first.
         b.profile.sha256 = kDigest;
         b.site_policy.revision = 0;
       },
       "MANIFEST_PROFILE_MISMATCH"},
      // Local state references.
      {"site revision 0", [](B& b) { b.site_policy.revision = 0; }, "MANIFEST_LOCAL_STATE_REF_INVALID"},
      {"trust seq 0", [](B& b) { b.trust_policy.seq = 0; }, "MANIFEST_LOCAL_STATE_REF_INVALID"},
      {"63-character trust digest", [](B& b) { b.trust_policy.sha256.pop_back(); }, "MANIFEST_LOCAL_STATE_REF_INVALID"},
      {"upper-case site digest", [](B& b) { b.site_policy.sha256 = std::string(64, 'A'); },
       "MANIFEST_LOCAL_STATE_REF_INVALID"},
      {"local state before class",
       [](B& b) {
         // single_write without a confirmation would fail the class check, which runs last.
         b.trust_policy.seq = 0;
         b.operation_class = OperationClass::single_write;
       },
       "MANIFEST_LOCAL_STATE_REF_INVALID"},
      // Class and confirmation.
      {"single write without a confirmation", [](B& b) { b.operation_class = OperationClass::single_write; },
       "MANIFEST_CONFIRMATION_CLASS_MISMATCH"},
      {"read refresh with a confirmation",
       [](B& b) { b.write_confirmation = test_support::valid_write_manifest().write_confirmation; },
       "MANIFEST_CONFIRMATION_CLASS_MISMATCH"},
      {"single write with a confirmation, content unexamined",
       [](B& b) {
         // An empty confirmation passes: this check only matches the presence of a confirmation
         // against the class.
         b.operation_class = OperationClass::single_write;
         b.write_confirmation = trust::WriteConfirmationRef{};
       },
       "OK"},
  };
  // Returns the static table by reference; callers copy the fixture, never the rows.
  return rows;
}

TEST(ManifestValidation, OneMutationPerRow) {
  for (const Mutation& row : cases()) {
    // A fresh fixture per row keeps edits from carrying over between rows.
    SessionBinding binding = test_support::valid_read_manifest();
    row.edit(binding);
    EXPECT_EQ(code_of(binding), row.code) << row.name;
  }
}

TEST(ManifestValidation, RefusalsCarryNoOsNumber) {
  SessionBinding binding = test_support::valid_read_manifest();
  // Epoch 0 is an identity refusal.
  binding.epoch = 0;
  const auto valid = validate_owner_manifest(binding);
  ASSERT_FALSE(valid);
  // A refusal of manifest content is not an I/O failure, so it carries no OS error number.
  EXPECT_FALSE(valid.error().os_error);
}

// The fixture manifests pass, and each refusal knob of the fixtures gives exactly
// its code, for both classes.
TEST(ManifestValidation, FixtureManifestsAndTheirKnobs) {
  const std::vector<std::string> codes = {
      "MANIFEST_CONTEXT_INVALID",         "MANIFEST_IDENTITY_INVALID",
      "MANIFEST_BUDGET_OUTSIDE_B5_LIMIT", "MANIFEST_TIMING_KNOBS_INVALID",
      "MANIFEST_ENDPOINT_INVALID",        "MANIFEST_PROFILE_MISMATCH",
      "MANIFEST_LOCAL_STATE_REF_INVALID", "MANIFEST_CONFIRMATION_CLASS_MISMATCH",
  };
  // Both classes are covered, since only the write fixture has a confirmation.
  for (const SessionBinding& valid : {test_support::valid_read_manifest(), test_support::valid_write_manifest()}) {
    EXPECT_EQ(code_of(valid), "OK");
    for (const std::string& code : codes) {
      // The helper returns an edited copy of the given fixture meant to fail with that code, or
      // nothing when it knows no such edit.
      const auto refused = test_support::manifest_refused_with(code, valid);
      ASSERT_TRUE(refused) << code;
      EXPECT_EQ(code_of(*refused), code);
    }
  }
  // A code outside the validation list yields nothing.
  EXPECT_FALSE(test_support::manifest_refused_with("STRICT_MANIFEST_JSON", test_support::valid_read_manifest()));
}

// The fixture manifests name the fixture site policy and trust chain as installed,
// so process tests that install those files can open sessions with them.
TEST(ManifestValidation, FixtureManifestsNameTheFixtureFiles) {
  const SessionBinding binding = test_support::valid_write_manifest();
  // The site reference carries the SHA-256 of the first fixture site file's policy text.
  EXPECT_EQ(binding.site_policy.sha256, util::sha256_hex(util::as_bytes(test_support::site_files(1).policy)));
  EXPECT_EQ(binding.trust_policy.seq, test_support::confirmation_trust_policy().seq);
  EXPECT_EQ(binding.trust_policy.sha256, test_support::confirmation_trust_policy().policy_sha256);
  // The profile reference carries the compiled pin, so the profile check in these fixtures passes
  // against the built table.
  EXPECT_EQ(binding.profile.sha256, EXPECTED_PROFILE_SHA256);
}

}  // namespace
}  // namespace kestrane::profile

/*
 * Tests load_pinned_manifest on bytes held in memory. pin_of computes the lowercase-hex SHA-256
 * that serves as a pin, and load wraps text as bytes. Together the cases fix the order of checks.
 * The pin's form and the size bound come first, then the digest match, then the strict JSON form,
 * and last the manifest rules. Each stage refuses with its own code, so one changed byte shows
 * which stage caught it.
 */
#include "worker/pinned_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result_code.h"
#include "support/test_text.h"
#include "util/hex.h"
#include "worker_samples.h"

namespace kestrane::worker::testing {
namespace {

using test_support::code_of;
using test_support::replaced;

// Gives the correct pin for any text, so a case can pass the digest check on purpose and reach a
// later check.
std::string pin_of(const std::string& text) { return util::sha256_hex(util::as_bytes(text)); }

util::Result<PinnedManifest> load(const std::string& text, const std::string& pin) {
  return load_pinned_manifest(util::as_bytes(text), pin);
}

TEST(PinnedManifest, LoadsTheBindingUnderItsPin) {
  const std::string text = fixture_manifest_text();
  const auto manifest = load(text, fixture_manifest_pin());
  ASSERT_TRUE(manifest) << code_of(manifest);
  EXPECT_EQ(manifest->binding, test_support::valid_read_manifest());
  EXPECT_EQ(manifest->manifest_sha256, fixture_manifest_pin());

  const std::string write_text = test_support::manifest_text(test_support::valid_write_manifest());
  // A write manifest loads as well under its own pin, so the loader is not bound to the read
  // binding.
  EXPECT_EQ(code_of(load(write_text, pin_of(write_text))), "OK");
}

TEST(PinnedManifest, ThePinThenTheFormThenTheRulesDecide) {
  const std::string text = fixture_manifest_text();
  const std::string pin = fixture_manifest_pin();
  std::string upper_pin = pin;
  // Only a to f are raised to capitals and digits stay as they are, so the pin differs from the
  // right one in letter case alone.
  for (char& c : upper_pin) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  // Blank padding brings the fixture to exactly 65,537 bytes, one past the bound.
  const std::string oversized = text + std::string(65'537 - text.size(), ' ');
  const std::string with_line_end = text + "\n";
  // These texts keep the same content but change its bytes: a blank after a colon, a trailing line
  // end, two fields swapped, or the array form. Under their own pins they pass the digest check
  // and are refused by the strict form, which takes one exact spelling.
  const std::string with_blank = replaced(text, R"("epoch":)", R"("epoch": )");
  const std::string reordered = replaced(text, R"("operation_id":"op-2024-0001","lease_id":"lease-0001")",
                                         R"("lease_id":"lease-0001","operation_id":"op-2024-0001")");
  const std::string array_form = test_support::manifest_array_text(test_support::valid_read_manifest());

  struct Case {
    const char* name;
    std::string text;
    std::string pin;
    const char* code;
  };
  // The 65,537-byte text is refused with the bound code even under its own correct digest, so size
  // is judged before the digest. The text with a line end gives a digest mismatch under the
  // original pin but a form error under its own, so the digest is judged before the form.
  const Case cases[] = {
      {"the pin in capitals", text, upper_pin, "MANIFEST_BOUND_OR_PIN"},
      {"a pin of 63 characters", text, pin.substr(1), "MANIFEST_BOUND_OR_PIN"},
      {"a pin of 65 characters", text, pin + "0", "MANIFEST_BOUND_OR_PIN"},
      {"an empty manifest", "", pin_of(""), "MANIFEST_BOUND_OR_PIN"},
      {"65,537 bytes", oversized, pin_of(oversized), "MANIFEST_BOUND_OR_PIN"},
      {"another manifest's pin", text, pin_of(text + " "), "MANIFEST_SHA256_MISMATCH"},
      {"a line end under the original pin", with_line_end, pin, "MANIFEST_SHA256_MISMATCH"},
      {"a line end under its own pin", with_line_end, pin_of(with_line_end), "STRICT_MANIFEST_JSON"},
      {"a blank after a colon", with_blank, pin_of(with_blank), "STRICT_MANIFEST_JSON"},
      {"fields in another order", reordered, pin_of(reordered), "STRICT_MANIFEST_JSON"},
      {"the array form", array_form, pin_of(array_form), "STRICT_MANIFEST_JSON"},
      {"not JSON", "manifest", pin_of("manifest"), "STRICT_MANIFEST_JSON"},
  };
  // SCOPED_TRACE labels any failure with the case name, so the loop still shows which case broke.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(load(c.text, c.pin)), c.code);
  }
}

TEST(PinnedManifest, AManifestRuleRefusesWithItsOwnCode) {
  // Each code names one manifest rule, and each must come back as itself rather than as a shared
  // code.
  const char* rule_codes[] = {
      "MANIFEST_CONTEXT_INVALID",         "MANIFEST_IDENTITY_INVALID",
      "MANIFEST_BUDGET_OUTSIDE_B5_LIMIT", "MANIFEST_TIMING_KNOBS_INVALID",
      "MANIFEST_ENDPOINT_INVALID",        "MANIFEST_PROFILE_MISMATCH",
      "MANIFEST_LOCAL_STATE_REF_INVALID", "MANIFEST_CONFIRMATION_CLASS_MISMATCH",
  };
  for (const char* code : rule_codes) {
    SCOPED_TRACE(code);
    // The result is a binding that breaks only the named rule. Serialized and pinned correctly, it
    // passes the pin and form checks, so only the rule check can refuse it.
    const auto binding = test_support::manifest_refused_with(code, test_support::valid_read_manifest());
    ASSERT_TRUE(binding);
    const std::string text = test_support::manifest_text(*binding);
    EXPECT_EQ(code_of(load(text, pin_of(text))), code);
  }
}

}  // namespace
}  // namespace kestrane::worker::testing

/*
 * Tests the product build report. product_build_report_for_root gives a JSON object that names the
 * root public key by its SHA-256 digest, or gives null with root_configured false when no root is
 * passed. build_report_output gives the bytes of one line, either for the report or for the
 * argument-refusal form. print_build_report hands those bytes to a writer once and turns the form
 * and the write outcome into an exit code.
 */
#include "worker/product_build_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "kestrane/build_pins.h"
#include "profile/profile_pins.h"
#include "support/test_hex.h"
#include "support/test_text.h"
#include "util/json_writer.h"

namespace kestrane::worker {
namespace {

using test_support::text_of;

// The TEST-ONLY root of tests/fixtures and its digest.
constexpr const char* kTestRootHex = "52316b50c12d8e1fc232170ed88dcd159321bcefcc11fa504350ca20d0afede8";
constexpr const char* kTestRootSha256 = "ed4cb436d11fa1f45ef36fbd03e4d14d603cd67896398f9e2ba0ad1f637c7071";

// Builds the expected text with keys in byte order, where the capital in PLC_requests sorts first.
// Only the root digest field and root_configured vary between calls.
std::string report_text(const std::string& public_root_sha256_json, bool configured) {
  return R"({"PLC_requests":0,"build_identity":"native-owner-build08-fixed-root-v1","flavour":"product",)"
         R"("machine_state_changed":false,"machine_state_read":false,"profile_sha256":")" +
         std::string(profile::EXPECTED_PROFILE_SHA256) + R"(","public_root_sha256":)" + public_root_sha256_json +
         R"(,"root_configured":)" + (configured ? "true" : "false") +
         R"(,"schema":"native-build08-product-build-report/1"})";
}

std::string json_text(const util::JsonValue& value) { return text_of(util::serialize_json_value_bytes(value)); }

TEST(ProductBuildReport, NamesTheRootByItsDigestOrReportsItMissing) {
  trust::Ed25519PublicKey root{};
  const util::Bytes key = test_support::bytes_from_hex(kTestRootHex);
  // root{} zero-fills the key, then the bytes decoded from the 64 hex characters are copied in
  // over it.
  std::copy(key.begin(), key.end(), root.begin());

  EXPECT_EQ(json_text(product_build_report_for_root(root)),
            report_text(std::string("\"") + kTestRootSha256 + "\"", true));
  EXPECT_EQ(json_text(product_build_report_for_root(std::nullopt)), report_text("null", false));
}

TEST(ProductBuildReport, ThisBuildPrintsOneFixedLine) {
  // This build counts as pinned only when its pin has 64 characters, the length of a SHA-256 hex
  // digest. Any other length expects the null report.
  const bool pinned = std::string_view(build_pins::kRootPublicKeySha256Hex).size() == 64;
  const std::string expected = pinned
                                   ? report_text(std::string("\"") + build_pins::kRootPublicKeySha256Hex + "\"", true)
                                   : report_text("null", false);
  EXPECT_EQ(text_of(build_report_output(BuildReportForm::report)), expected + "\n");
  // Two calls give equal bytes, so the report line is fixed for the build.
  EXPECT_EQ(build_report_output(BuildReportForm::report), build_report_output(BuildReportForm::report));
  // The refusal form carries only the request count, the error code and the schema, and it still
  // ends with one line feed.
  EXPECT_EQ(text_of(build_report_output(BuildReportForm::argument_refused)),
            R"({"PLC_requests":0,"error":"FIXED_BUILD_REPORT_ARGUMENT_REQUIRED",)"
            R"("schema":"native-build08-product-build-report/1"})"
            "\n");
}

TEST(ProductBuildReport, OnlyTheReportWrittenWholeEndsWithZero) {
  struct Case {
    const char* name;
    BuildReportForm form;
    bool write_succeeds;
    int exit_code;
  };
  // Exit code 0 needs both the report form and a successful write. The error form exits with 2
  // even when written, and a failed write exits with 2 for either form.
  const Case cases[] = {
      {"report written", BuildReportForm::report, true, 0},
      {"report not written", BuildReportForm::report, false, 2},
      {"error form written", BuildReportForm::argument_refused, true, 2},
      {"error form not written", BuildReportForm::argument_refused, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::Bytes written;
    int writes = 0;
    const int exit_code = print_build_report(c.form, [&](util::ByteView bytes) {
      ++writes;
      written.assign(bytes.begin(), bytes.end());
      return c.write_succeeds;
    });
    EXPECT_EQ(exit_code, c.exit_code);
    // Every call writes exactly once and passes exactly build_report_output's bytes, whatever the
    // writer returns.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(written, build_report_output(c.form));
  }
}

}  // namespace
}  // namespace kestrane::worker

/*
 * Builds the build-identity report and its error form as JSON values from compiled constants,
 * serializes the chosen form as one line, and writes it through a writer the caller passes. Only
 * print_build_report reaches the outside, and its exit code combines the form with whether the
 * write succeeded.
 */
#include "worker/product_build_report.h"

#include <cstdint>
#include <string>

#include "profile/profile_pins.h"
#include "trust/installed_names.h"
#include "util/hex.h"
#include "util/json_writer.h"
#include "worker/codes.h"

namespace kestrane::worker {
namespace {

// No PLC is ever asked anything while the report is printed.
constexpr std::uint64_t kPlcRequests = 0;

constexpr int kExitSuccess = 0;
constexpr int kExitRefused = 2;

}  // namespace

util::JsonValue product_build_report_for_root(const std::optional<trust::Ed25519PublicKey>& root) {
  util::JsonObject report;
  report.insert_or_assign(trust::kSchemaMember, kBuildReportSchema);
  report.insert_or_assign(trust::kFlavourMember, kNativeFlavour);
  report.insert_or_assign("build_identity", kBuildIdentity);
  report.insert_or_assign(trust::kRootConfiguredMember, root.has_value());
  report.insert_or_assign(trust::kPublicRootMember,
                          root ? util::JsonValue(util::sha256_hex(*root)) : util::JsonValue());
  report.insert_or_assign(trust::kProfileDigestMember, profile::EXPECTED_PROFILE_SHA256);
  report.insert_or_assign("machine_state_read", false);
  report.insert_or_assign("machine_state_changed", false);
  report.insert_or_assign("PLC_requests", kPlcRequests);
  return report;
}

// The compiled root is read only here; product_build_report_for_root takes any root, so the report
// can be built for a configured or an absent one.
util::JsonValue build_product_build_report() { return product_build_report_for_root(trust::compiled_trust_root()); }

util::JsonValue product_build_report_error() {
  util::JsonObject error;
  error.insert_or_assign(trust::kSchemaMember, kBuildReportSchema);
  error.insert_or_assign("error", codes::FIXED_BUILD_REPORT_ARGUMENT_REQUIRED.text());
  error.insert_or_assign("PLC_requests", kPlcRequests);
  return error;
}

util::Bytes build_report_output(BuildReportForm form) {
  util::Bytes output = util::serialize_json_value_bytes(form == BuildReportForm::report ? build_product_build_report()
                                                                                        : product_build_report_error());
  // The line feed is added after serializing, so it is not part of the JSON document.
  output.push_back('\n');
  return output;
}

int print_build_report(BuildReportForm form, const WriteAll& write_all) {
  const bool written = write_all(build_report_output(form));
  // && binds tighter than ?:, so the test is (written && report): argument_refused written whole
  // still gives 2, and a failed write gives 2 for either form.
  return written && form == BuildReportForm::report ? kExitSuccess : kExitRefused;
}

}  // namespace kestrane::worker

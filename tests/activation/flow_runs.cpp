/*
 * Builds the plans, single runs and hand-written receipt-log text that activation flow tests
 * compare against. Every plan comes from test_tree::sample_plan with the same product bytes, so
 * runs differ only in execution id and share one product digest, which expected_lines and
 * recorded_objects both read. run_flow drives activate_or_verify once and reduces its result
 * through outcome_of to one string. first_run_log reads what the first run actually left on the
 * drive, to set beside the expected text.
 */
#include "flow_runs.h"

#include "installed_tree.h"
#include "support/machines/drive_files.h"
#include "util/hex.h"

namespace kestrane::activation::flow_runs {

using Kind = Target::Kind;

ActivationPlan plan_of_run(std::string_view execution_id) {
  // Fixed product bytes keep the product digest, and with it the version and binary targets, equal
  // across runs.
  ActivationPlan plan = test_tree::sample_plan(test_support::bytes_of("the owner program"));
  plan.execution_id = execution_id;
  return plan;
}

std::string outcome_of(const util::Result<ActivationResult>& result) {
  // A refusal yields its error code text, so callers compare one string against either a status or
  // a code.
  if (!result) return std::string(result.error().code.text());
  const auto bytes = activation_result_document(*result);
  const std::string document(bytes.begin(), bytes.end());
  // The statuses are tried in this order and the first found wins; a document holding none comes
  // back whole after a prefix, so a failing comparison shows it.
  for (const std::string_view status : {kVerified, kReady, kInstalled}) {
    if (document.find("\"status\":\"" + std::string(status) + "\"") != std::string::npos) return std::string(status);
  }
  return "no known status: " + document;
}

std::string run_flow(std::string_view execution_id, bool install) {
  const ActivationPlan plan = plan_of_run(execution_id);
  InstallContext context = test_tree::context_of(plan);
  return outcome_of(activate_or_verify(context, plan, install));
}

void lay_out_machine() {
  test_support::make_folder("C:\\ProgramData");
  test_support::make_folder("C:\\Program Files");
  test_support::make_file(kForeignFile, "not ours");
}

std::vector<std::string> expected_lines(const ActivationPlan& plan) {
  const std::string product = plan.release.product_sha256;
  const auto dir = [](std::string_view target) {
    // The target is already JSON text, a quoted name or an object, and goes in without quotes of
    // its own.
    return R"({"event":"directory_created","target":)" + std::string(target) + "}\n";
  };
  const auto file = [](const util::Bytes& bytes, std::string_view target) {
    return R"({"event":"file_committed_create_new","sha256":")" + util::sha256_hex(bytes) + R"(","target":)" +
           std::string(target) + "}\n";
  };
  // Keys stand in byte order, uppercase first, so PLC_requests leads; one begin line, six
  // directory lines, four file lines and the closing line make twelve, each to match the log
  // exactly.
  return {R"({"PLC_requests":0,"event":"activation_begin","execution_id":")" + plan.execution_id +
              R"(","native_state_preserved":true,"operator_sid":")" + plan.operator_sid + R"(","release_sha256":")" +
              plan.release_sha256 + R"(","root_sha256":")" + plan.root_sha256 +
              R"(","schema":"native-build08-installation-event/1"})"
              "\n",
          dir(R"("SiteDir")"),
          dir(R"("TrustDir")"),
          dir(R"("Program")"),
          dir(R"("ProgramNative")"),
          dir(R"("ProgramBuild")"),
          dir(R"({"Version":")" + product + R"("})"),
          file(plan.site_policy_bytes, R"("Site")"),
          file(plan.site_audit_bytes, R"("Audit")"),
          file(plan.trust_chain_bytes, R"("Trust")"),
          file(plan.product_bytes, R"({"Binary":")" + product + R"("})"),
          "{\"PLC_requests\":0,\"event\":\"read_only_prerequisites_installed\",\"native_state_preserved\":true}\n"};
}

std::vector<std::string> expected_lines() { return expected_lines(plan_of_run(kFirstRun)); }

std::string expected_log(std::size_t count) {
  const auto lines = expected_lines();
  std::string log;
  // at throws std::out_of_range for a count above twelve instead of reading past the end.
  for (std::size_t i = 0; i < count; ++i) log += lines.at(i);
  return log;
}

std::string interruption_line(std::string_view code) {
  return R"({"PLC_requests":0,"error":")" + std::string(code) +
         R"(","event":"interrupted_preserve_no_rollback","native_state_preserved":true})"
         "\n";
}

std::vector<Target> recorded_objects() {
  const std::string product = plan_of_run(kFirstRun).release.product_sha256;
  return {Target(Kind::SiteDir),      Target(Kind::TrustDir),   Target(Kind::Program), Target(Kind::ProgramNative),
          Target(Kind::ProgramBuild), Target::version(product), Target(Kind::Site),    Target(Kind::Audit),
          Target(Kind::Trust),        Target::binary(product)};
}

std::string first_run_log() {
  const std::string path = Target::receipt(std::string(kFirstRun)).path();
  // A run that never created its receipt gives an empty string rather than a read failure.
  if (!test_support::path_exists(path)) return "";
  return test_support::read_text(path);
}

}  // namespace kestrane::activation::flow_runs

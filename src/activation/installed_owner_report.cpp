/*
 * Runs the installed owner program for its local-state report and judges what it printed.
 * run_installed_owner_report starts the child with the local-state option and drains its output
 * and error pipes in one loop until both have ended, then waits for its exit code.
 * judge_installed_owner_report parses the output, checks the exit code and requires every part
 * listed in kRequiredLocalStateParts. check_installed_owner_report runs the first and then the
 * second. Unlike run_owner_report, this run has no time limit and no bound on the output it keeps.
 */
#include "activation/installed_owner_report.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "activation/codes.h"
#include "activation/output_drain.h"
#include "activation/owner_report_runner.h"
#include "platform/child_program.h"
#include "platform/clock.h"
#include "trust/installed_names.h"
#include "util/json_parse.h"

namespace kestrane::activation {
namespace {

// The sleep happens only after a pass in which neither pipe gave a byte, so a busy child is read
// without pause and an idle one is not spun on.
constexpr auto kQuietPollInterval = std::chrono::milliseconds(5);

bool part_was_read(const util::JsonValue* result, std::string_view part) {
  const util::JsonValue* member = result != nullptr ? result->find(part) : nullptr;
  // A part counts as read only when it is present, is itself an object and has no "error" member;
  // a missing result, a missing part or a part that is not an object all count as unread.
  return member != nullptr && member->as_object() != nullptr && member->find("error") == nullptr;
}

#ifdef KESTRANE_TEST_HOOKS
// Every refusal, so that a test that did not expect one shows why it came.
void show_refused_run(const OwnerReportRun& run, util::Code refusal) {
  const std::string heading = "installed owner's report refused (" + std::string(refusal.text()) + "): exit code " +
                              std::to_string(run.exit_code) + ", error output:\n";
  std::fwrite(heading.data(), 1, heading.size(), stderr);
  std::fwrite(run.errors.data(), 1, run.errors.size(), stderr);
  std::fputc('\n', stderr);
}
#endif

}  // namespace

// Both outputs drained as they come until both have ended; then the child's
// end is awaited.
util::Result<OwnerReportRun> run_installed_owner_report(std::string_view owner_path) {
  platform::ChildProgramStart start{
      std::string(owner_path), {std::string(kReportLocalStateOption)}, "", platform::environment_entries()};
  start.capture_errors = true;
  auto started = platform::start_child_program(start);
  if (!started) return codes::EXISTING_NATIVE_REPORT;
  // The output is kept whole, since its bound is the largest size_t, while the errors are cut at
  // kKeptOwnerErrorBytes; both pipes are still emptied to their end, so neither can fill and stall
  // the child.
  OutputDrain output(started->output, std::numeric_limits<std::size_t>::max());
  OutputDrain errors(started->errors, kKeptOwnerErrorBytes);
  while (!output.ended() || !errors.ended()) {
    const auto printed = output.take_waiting();
    const auto complained = errors.take_waiting();
    // A read failure on either pipe ends the run at once with EXISTING_NATIVE_REPORT, without
    // waiting for the child.
    if (!printed || !complained) return codes::EXISTING_NATIVE_REPORT;
    if (*printed == 0 && *complained == 0) platform::sleep_for(kQuietPollInterval);
  }
  // This is reached only once both pipes have ended, so the wait cannot hang on a child blocked
  // writing to a full pipe.
  const auto exit_code = platform::wait_for_child(started->child);
  if (!exit_code) return codes::EXISTING_NATIVE_REPORT;
  return OwnerReportRun{output.kept(), *exit_code, errors.kept()};
}

util::Result<void> judge_installed_owner_report(const OwnerReportRun& run) {
  // Trailing white space, such as the line feed that ends the report, is part of a JSON text.
  const auto report = util::parse_json_text(run.output, util::RepeatedKeys::keep_last);
  if (!report) return codes::EXISTING_NATIVE_REPORT;
  // The parse comes before the exit code: unparsable output gives EXISTING_NATIVE_REPORT even when
  // the exit code is not 0, and a parsable report with a nonzero exit code gives REFUSED.
  if (run.exit_code != 0) return codes::EXISTING_NATIVE_REPORT_REFUSED;
  const util::JsonValue* result = report->find("result");
  for (const std::string_view part : trust::kRequiredLocalStateParts) {
    // The first required part that was not read ends the check.
    if (!part_was_read(result, part)) return codes::EXISTING_NATIVE_STATE_UNKNOWN_PRESERVE;
  }
  return {};
}

util::Result<void> check_installed_owner_report(std::string_view owner_path) {
  const auto run = run_installed_owner_report(owner_path);
  if (!run) return run.error();
  auto judged = judge_installed_owner_report(*run);
#ifdef KESTRANE_TEST_HOOKS
  // Only a judged refusal is shown here; a run that failed to start, drain or wait has already
  // returned its error above.
  if (!judged) show_refused_run(*run, judged.error().code);
#endif
  return judged;
}

}  // namespace kestrane::activation

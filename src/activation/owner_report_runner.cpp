#include "activation/owner_report_runner.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "activation/codes.h"
#include "activation/output_drain.h"
#include "platform/child_program.h"
#include "platform/clock.h"
#include "util/json_parse.h"
#include "util/path_text.h"

namespace kestrane::activation {
namespace {

constexpr auto kReportTimeLimit = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// One byte more than the bound, so a longer report is told from one that fits.
constexpr std::size_t kKeptOutput = kOwnerReportBound + 1;

// Ends a child that ran out of time; it has ended once this returns.
void end_child(platform::ChildProgram& child) {
  (void)platform::terminate_child(child);
  (void)platform::wait_for_child(child);
}

#ifdef KESTRANE_TEST_HOOKS
// The system's number for a start that failed, which the helper's document
// does not carry, so that a test that did not expect the failure shows why.
void show_start_failure(const util::ErrorCode& failure) {
  const std::string line = "the owner's report could not start: os error " +
                           (failure.os_error ? std::to_string(*failure.os_error) : std::string("none")) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}
#endif

}  // namespace

std::vector<std::string> with_fixed_search_path(const std::vector<std::string>& environment) {
  std::vector<std::string> result;
  result.reserve(environment.size() + 1);
  bool named = false;
  for (const std::string& entry : environment) {
    if (platform::names_search_path(entry)) {
      result.push_back(entry.substr(0, 4) + "=" + std::string(kOwnerReportSearchPath));
      named = true;
    } else {
      result.push_back(entry);
    }
  }
  if (!named) result.push_back("PATH=" + std::string(kOwnerReportSearchPath));
  return result;
}

util::Result<util::JsonValue> run_owner_report(std::string_view program_path,
                                               const platform::FileHandle& program_folder, util::ByteView program_bytes,
                                               std::string_view option) {
  if (option != kReportLocalStateOption && option != kReportProductBuildOption) {
    return util::ErrorCode(codes::FIXED_REPORT_FLAG_REQUIRED);
  }
  const auto folder = util::parent_path(program_path);
  if (!folder || folder->empty()) return util::ErrorCode(codes::FIXED_REPORT_PARENT);

  platform::ChildProgramStart report_run{std::string(program_path),
                                         {std::string(option)},
                                         *folder,
                                         with_fixed_search_path(platform::environment_entries())};
  report_run.working_folder_hold = &program_folder;
  report_run.verified_image = program_bytes;
  auto started = platform::start_child_program(report_run);
  if (!started) {
#ifdef KESTRANE_TEST_HOOKS
    show_start_failure(started.error());
#endif
    return util::ErrorCode(codes::PRODUCT_BUILD_REPORT_SPAWN, started.error().os_error);
  }
  const auto start = platform::monotonic_now();

  // The pipe is emptied at every poll: a child may print more than the pipe
  // holds, and must then be refused for its length, not killed for its time.
  OutputDrain drain(started->output, kKeptOutput);
  bool drained = true;
  std::uint32_t exit_code = 0;
  for (;;) {
    const auto ended = platform::child_exit_code(started->child);
    if (!ended) return util::ErrorCode(codes::PRODUCT_BUILD_REPORT_WAIT);
    if (*ended) {
      exit_code = **ended;
      break;
    }
    if (platform::monotonic_now() - start > kReportTimeLimit) {
      end_child(started->child);
      return util::ErrorCode(codes::OWNED_READONLY_BUILD_REPORT_TIMEOUT);
    }
    if (drained) drained = drain.take_waiting().ok();
    platform::sleep_for(kPollInterval);
  }
  if (exit_code != 0) return util::ErrorCode(codes::PRODUCT_BUILD_REPORT_REFUSED);
  if (!drained || !drain.take_to_end()) return util::ErrorCode(codes::PRODUCT_BUILD_REPORT_OUTPUT);
  if (drain.kept().size() > kOwnerReportBound) return util::ErrorCode(codes::PRODUCT_BUILD_REPORT_BOUND);
  auto document = util::parse_json_text(drain.kept(), util::RepeatedKeys::keep_last);
  if (!document) return util::ErrorCode(codes::PRODUCT_BUILD_REPORT_SCHEMA);
  return std::move(*document);
}

}  // namespace kestrane::activation

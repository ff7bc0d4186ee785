#include "bin/owner_process.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "bin/codes.h"
#include "bin/local_state_modes.h"
#include "bin/owner_arguments.h"
#include "guards/object_security.h"
#include "guards/stdin_pipe.h"
#include "localstate/data_roots.h"
#include "platform/clock.h"
#include "trust/installed_names.h"
#include "util/text_forms.h"
#include "worker/codes.h"
#include "worker/command_loop.h"
#include "worker/pinned_manifest.h"
#include "worker/product_build_report.h"
#include "worker/response_delivery.h"
#include "worker/response_line.h"
#include "worker/stdin_line_reader.h"
#include "worker/stdout_writer.h"

namespace kestrane::bin {
namespace {

// Request ids of the lines that answer no request.
constexpr std::string_view kStartupRequestId = "startup";
constexpr std::string_view kLocalStateRequestId = "local-state";
constexpr std::string_view kDispositionRequestId = "disposition";

util::Result<localstate::LocalContext> local_context() {
  localstate::LocalContext context;
  static_cast<localstate::DataRoots&>(context) = localstate::data_roots();
  auto user_sid = guards::current_user_sid();
  if (!user_sid) return user_sid.error().code;
  context.user_sid = std::move(*user_sid);
  return context;
}

// The system clock in Unix milliseconds; 0 before 1970.
std::int64_t wall_clock_unix_ms() { return std::max<std::int64_t>(platform::system_time_unix_ms(), 0); }

util::Result<void> report_local_state_mode(const localstate::LocalContext& context) {
  const auto report = local_state_report(context, wall_clock_unix_ms());
  if (!report) return report.error().code;
  auto line = worker::build_result_line(kLocalStateRequestId, *report);
  if (!line) return line.error();
  worker::StdoutWriter writer = worker::spawn_stdout_writer();
  return worker::deliver_line(writer, std::move(*line));
}

// A refusal is printed once, on its own "disposition" line.
util::Result<void> disposition_mode(const localstate::LocalContext& context, std::string_view disposition_hex) {
  worker::StdoutWriter writer = worker::spawn_stdout_writer();
  const auto outcome = apply_disposition_hex(context, disposition_hex);
  if (outcome) {
    auto line = worker::build_result_line(kDispositionRequestId, *outcome);
    if (!line) return line.error();
    return worker::deliver_line(writer, std::move(*line));
  }
  const std::string_view refusal = outcome.error().code.text();
  auto line = worker::build_error_line(kDispositionRequestId,
                                       util::is_identifier(refusal) ? refusal : codes::DISPOSITION_REFUSED.text());
  if (!line) return line.error();
  if (!worker::deliver_line(writer, std::move(*line))) return worker::codes::STDOUT_DELIVERY_UNCERTAIN;
  return codes::DISPOSITION_REFUSED_REPORTED;
}

// Nothing is written before the command loop starts: a refusal up to then
// becomes the one "startup" line.
util::Result<void> manifest_mode(const localstate::LocalContext& context, const OwnerArguments& arguments,
                                 const worker::SessionOpener& open_session) {
  const auto manifest = worker::read_pinned_manifest(*arguments.manifest_path, *arguments.manifest_sha256);
  if (!manifest) return manifest.error().code;
  const auto input = guards::require_stdin_byte_pipe();
  if (!input) return input.error().code;
  worker::StdinLineReader reader(*input);
  worker::StdoutWriter writer = worker::spawn_stdout_writer();
  // A run's outcome carries the code alone: the OS error number stays inside.
  auto outcome = worker::run_command_loop(context, *manifest, reader, writer, open_session);
  if (!outcome) return util::code_only(outcome.error());
  return {};
}

// The report leaves through a stdout writer like every other line, so that a
// standard output nobody reads holds it no longer than the delivery's 6 s.
bool deliver_build_report(util::ByteView bytes) {
  worker::StdoutWriter writer = worker::spawn_stdout_writer();
  return worker::deliver_line(writer, util::Bytes(bytes.begin(), bytes.end())).ok();
}

}  // namespace

int owner_main(std::span<const std::string_view> arguments, const worker::SessionOpener& open_session) {
  const bool report_asked =
      std::find(arguments.begin(), arguments.end(), trust::kReportProductBuildOption) != arguments.end();
  if (!report_asked) return run_with_exit_code(arguments, open_session);
  const auto form = arguments.size() == 1 ? worker::BuildReportForm::report : worker::BuildReportForm::argument_refused;
  return worker::print_build_report(form, deliver_build_report);
}

int run_with_exit_code(std::span<const std::string_view> arguments, const worker::SessionOpener& open_session) {
  const auto outcome = run_owner_process(arguments, open_session);
  if (outcome) return kExitSuccess;
  const util::Code code = outcome.error().code;
  if (code == worker::codes::STDOUT_DELIVERY_UNCERTAIN || code == codes::DISPOSITION_REFUSED_REPORTED) {
    return kExitRefused;
  }
  // A writer of its own: the mode's writer is gone. Whether the line was
  // delivered changes nothing.
  worker::StdoutWriter writer = worker::spawn_stdout_writer();
  static_cast<void>(worker::send_error_line(writer, nullptr, kStartupRequestId, code.text()));
  return kExitRefused;
}

util::Result<void> run_owner_process(std::span<const std::string_view> arguments,
                                     const worker::SessionOpener& open_session) {
  const auto parsed = parse_owner_arguments(arguments);
  if (!parsed) return parsed.error().code;
  const auto context = local_context();
  if (!context) return context.error();
  if (parsed->local_state_report) return report_local_state_mode(*context);
  if (parsed->disposition_hex) return disposition_mode(*context, *parsed->disposition_hex);
  return manifest_mode(*context, *parsed, open_session);
}

}  // namespace kestrane::bin

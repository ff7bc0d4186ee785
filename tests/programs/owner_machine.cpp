/*
 * Test support that runs the owner program as child processes speaking line-delimited JSON, and
 * sets up a demo machine: a laid-out data root, a supervisor folder holding the manifest, and a
 * fake PLC. OwnerRun wraps one owner process: ask sends a numbered command and parses the one line
 * that answers it. Machine starts owners against its manifest, pinned by binding_sha256. Helpers
 * drive a session up to its write, check recovery, read the barrier trace, and run the owner once
 * for local-state reports and dispositions. Failures are recorded with gtest EXPECTs, and most
 * helpers return a code string.
 */
#include "programs/owner_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "localstate/data_roots.h"
#include "localstate/native_names.h"
#include "platform/directory.h"
#include "support/machines/data_root.h"
#include "support/machines/drive_files.h"
#include "support/tools/demo_world.h"
#include "trust/installed_names.h"
#include "util/json_parse.h"
#include "util/path_text.h"

namespace kestrane::test_support {
namespace {

DemoOwner start_owner(const std::string& manifest_path, const std::string& pin,
                      const std::vector<std::string>& environment) {
  // With no process to return there is no owner to go on with, so a failed start aborts the test
  // binary.
  auto started = DemoOwner::start(kOwnerProgram, {"--manifest", manifest_path, "--manifest-sha256", pin}, environment);
  if (!started) {
    ADD_FAILURE() << started.error();
    std::abort();
  }
  return std::move(*started);
}

std::string manifest_at(std::string_view name, const profile::SessionBinding& binding) {
  // The manifest is written to `<supervisor folder>\<name>.json`. A failed write is recorded as a
  // test failure, but the path is returned all the same.
  const std::string path = std::string(kSupervisorFolder) + "\\" + std::string(name) + ".json";
  EXPECT_EQ(write_manifest_file(path, binding), "");
  return path;
}

// The first line a run of the owner printed, parsed.
std::optional<util::JsonValue> first_line_of(const DemoRun& run) {
  // Only the text before the first newline is parsed; with no newline, find gives npos and the
  // whole output is used. Repeated keys make the parse fail.
  return util::parse_json_text(util::as_bytes(std::string_view(run.output).substr(0, run.output.find('\n'))),
                               util::RepeatedKeys::refuse);
}

}  // namespace

// Each trace line is "number kind path": split at its first two spaces, so a path with spaces is
// kept whole. A first field that is not a number makes std::stoul throw.
std::vector<TraceLine> read_trace(const std::string& host_path) {
  std::vector<TraceLine> lines;
  std::ifstream in(host_path);
  std::string text;
  while (std::getline(in, text)) {
    const std::size_t first = text.find(' ');
    const std::size_t second = text.find(' ', first + 1);
    lines.push_back(
        {std::stoul(text.substr(0, first)), text.substr(first + 1, second - first - 1), text.substr(second + 1)});
  }
  return lines;
}

std::vector<TraceLine> barriers_after(const std::string& host_path, std::size_t skip) {
  std::vector<TraceLine> lines = read_trace(host_path);
  // The skip is clamped to the number of lines, so skipping past the end gives an empty list
  // rather than an invalid range.
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(skip, lines.size())));
  return lines;
}

// An environment assignment that has an owner stop at barrier number `barrier`.
std::string kill_at_barrier(std::size_t barrier) { return "KESTRANE_TEST_KILL_AT_BARRIER=" + std::to_string(barrier); }

std::string clock_standing_at(std::int64_t unix_ms) {
  return "KESTRANE_TEST_SYSTEM_CLOCK_AT_UNIX_MS=" + std::to_string(unix_ms);
}

std::vector<std::string> kinds_of(const std::vector<TraceLine>& barriers) {
  std::vector<std::string> kinds;
  for (const TraceLine& line : barriers) kinds.push_back(line.kind);
  return kinds;
}

std::string description(const TraceLine& barrier) {
  return "killed after barrier " + std::to_string(barrier.number) + ", " + barrier.kind + " " + barrier.path;
}

std::string listed(const std::vector<TraceLine>& barriers) {
  std::string text;
  for (const TraceLine& line : barriers) text += std::to_string(line.number) + " " + line.kind + " " + line.path + "\n";
  return text;
}

OwnerRun::OwnerRun(const std::string& manifest_path, const std::string& pin,
                   const std::vector<std::string>& environment)
    : process_(start_owner(manifest_path, pin, environment)) {}

// Request ids run r-1, r-2, and so on per process. A failed send, a missing line, or a line that
// fails to parse each gives no answer.
std::optional<util::JsonValue> OwnerRun::ask(std::string_view method, util::JsonValue params) {
  const std::string id = "r-" + std::to_string(++requests_);
  if (!process_.send_line(command_line(id, method, std::move(params)))) return std::nullopt;
  const auto line = process_.next_line();
  if (!line) return std::nullopt;
  return util::parse_json_text(util::as_bytes(*line), util::RepeatedKeys::refuse);
}

// Expects an answer with a null error, and returns its result, or a null value when there was no
// answer.
util::JsonValue OwnerRun::open(std::string_view mode) {
  const auto opened = ask("open_owner", object_of({{"mode", mode}}));
  EXPECT_TRUE(opened && member(*opened, "error").is_null()) << (opened ? text_of(*opened) : "no answer");
  return opened ? member(*opened, "result") : util::JsonValue();
}

int OwnerRun::shut_down() {
  // The answer to shutdown is discarded; the exit code that finish returns is what callers check.
  static_cast<void>(ask("shutdown_owner", object_of({})));
  return finish();
}

std::string state_of(const std::optional<util::JsonValue>& answer) {
  if (!answer) return "no answer";
  // An error code takes precedence over the result's state; with neither, the result is empty.
  if (const std::string code = string_member(member(*answer, "error"), "code"); !code.empty()) return code;
  return string_member(member(*answer, "result"), "state");
}

// Takes the owner by value, so the process is used for one open and then shut down, with exit code
// 0 expected.
std::string open_code(OwnerRun owner, std::string_view mode) {
  const std::string code = state_of(owner.ask("open_owner", object_of({{"mode", mode}})));
  static_cast<void>(owner.ask("shutdown_owner", object_of({})));
  EXPECT_EQ(owner.finish(), 0);
  return code;
}

profile::SessionBinding next_operation() {
  // Another write operation with its own fixed id, stamped with the current time like the
  // machine's own.
  return demo_write_manifest("op-next", "0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5", now_unix());
}

profile::SessionBinding second_write() {
  return demo_write_manifest("op-second", "2e4f6a8c-1b3d-4e5f-8a7b-9c0d1e2f3a4b", now_unix());
}

Machine::Machine(WriteFate fate) : Machine(demo_write_manifest(kOperation, kConfirmationId, now_unix()), fate) {}

// The data root and supervisor folder must be laid out before the manifest `crash.json` is written
// into them. The fake PLC is then started on the demo port.
Machine::Machine(profile::SessionBinding binding, WriteFate fate) : binding_(std::move(binding)) {
  EXPECT_EQ(lay_out_demo_data_root(), "");
  EXPECT_EQ(make_supervisor_folder(), "");
  manifest_path_ = manifest_at("crash", binding_);
  FakePlcScript script;
  script.port = kDemoPlcPort;
  // A single connection plan whose third request is reset: initial and cpu are answered, and the
  // write that follows them in these sessions gets a reset.
  if (fate == WriteFate::reset) {
    script.connections = {{FakePlcConnectionPlan{
        std::nullopt, std::vector<FakePlcFault>{RequestFault::none, RequestFault::none, RequestFault::reset}}}};
  }
  auto plc = FakePlcProcess::start(script);
  if (!plc) {
    ADD_FAILURE() << plc.error();
    std::abort();
  }
  plc_ = std::move(*plc);
}

std::vector<std::string> Machine::manifest_arguments() const {
  // The same pin that owner() passes, for callers that start the owner program themselves.
  return {"--manifest", manifest_path_, "--manifest-sha256", profile::binding_sha256(binding_)};
}

OwnerRun Machine::owner(const std::vector<std::string>& environment) const {
  return OwnerRun(manifest_path_, profile::binding_sha256(binding_), environment);
}

OwnerRun Machine::owner_of(std::string_view name, const profile::SessionBinding& binding,
                           const std::vector<std::string>& environment) const {
  return OwnerRun(manifest_at(name, binding), profile::binding_sha256(binding), environment);
}

// Counts the M bit writes the fake PLC recorded; without a record it gives 0.
std::size_t Machine::writes_seen() const {
  const auto record = plc_->record();
  return record ? count_frames(*record, FakeFrameKind::write_bit_M) : 0;
}

std::vector<journal::StepRequest> steps_before_write(Steps& steps) {
  // Open, initial and cpu, taken from `steps` in this order, so the write taken next follows them.
  return {steps.open(), steps.exchange(kInitialFrame), steps.exchange(kCpuFrame)};
}

namespace {

// The session of `handle` run up to its write, each step answered with a
// receipt; the write step.
journal::StepRequest run_steps_before_write(OwnerRun& owner, const std::string& handle,
                                            const profile::SessionBinding& binding) {
  // Each step before the write must be answered with a receipt. The write itself is only built and
  // returned, never sent.
  Steps steps(binding);
  for (const journal::StepRequest& step : steps_before_write(steps)) {
    EXPECT_EQ(state_of(owner.ask("execute_step", step_params(handle, step))), "receipt") << step.io_id;
  }
  return steps.exchange(kWriteM5Frame);
}

}  // namespace

WriteRun run_to_write(OwnerRun& owner, const profile::SessionBinding& binding) {
  const auto opened = owner.ask("open_owner", object_of({{"mode", "create_new"}}));
  // The handle is empty when the open has no answer or is refused; the size check then records the
  // failure.
  WriteRun run{opened ? string_member(member(*opened, "result"), "handle") : std::string(), {}};
  EXPECT_EQ(run.handle.size(), 32U) << (opened ? text_of(*opened) : "no answer");
  run.write = run_steps_before_write(owner, run.handle, binding);
  return run;
}

void expect_reopened(const Machine& machine, const journal::StepRequest& write, const Reopened& expected) {
  OwnerRun recovered = machine.owner();
  // An empty expected recovery code means the recovery open must succeed. Only then are
  // query_exact and a second execute of the same write compared.
  const auto opened = recovered.ask("open_owner", object_of({{"mode", "recover_existing"}}));
  EXPECT_EQ(opened ? string_member(member(*opened, "error"), "code") : "no answer", expected.recovery);
  if (expected.recovery.empty()) {
    const std::string handle = string_member(member(*opened, "result"), "handle");
    EXPECT_EQ(state_of(recovered.ask("query_exact", step_params(handle, write))), expected.query);
    EXPECT_EQ(state_of(recovered.ask("execute_step", step_params(handle, write))), expected.again);
  }
  static_cast<void>(recovered.ask("shutdown_owner", object_of({})));
  EXPECT_EQ(recovered.finish(), 0);
}

void leave_pending_write(const Machine& machine) {
  OwnerRun owner = machine.owner();
  const WriteRun run = run_to_write(owner, machine.binding());
  // Only an answer of some kind is required. Once the owner shuts down, the local-state report
  // must list this operation alone as pending.
  EXPECT_NE(state_of(owner.ask("execute_step", step_params(run.handle, run.write))), "no answer");
  EXPECT_EQ(owner.shut_down(), 0);
  EXPECT_EQ(pending_operations(), std::vector<std::string>{std::string(kOperation)});
}

// Returns how many steps were answered with a receipt, stopping at the first that was not. A full
// session is 5 steps, or 6 with the readback. Shutdown is asked for only when every step was
// answered.
std::size_t write_session(OwnerRun& owner, const profile::SessionBinding& binding, bool read_back) {
  const auto opened = owner.ask("open_owner", object_of({{"mode", "create_new"}}));
  const std::string handle = opened ? string_member(member(*opened, "result"), "handle") : std::string();
  if (handle.empty()) return 0;
  Steps steps(binding);
  std::vector<journal::StepRequest> session = steps_before_write(steps);
  session.push_back(steps.exchange(kWriteM5Frame));
  if (read_back) session.push_back(steps.exchange(kReadMFrame));
  session.push_back(steps.close());
  std::size_t answered = 0;
  for (const journal::StepRequest& step : session) {
    if (state_of(owner.ask("execute_step", step_params(handle, step))) != "receipt") return answered;
    ++answered;
  }
  static_cast<void>(owner.ask("shutdown_owner", object_of({})));
  return answered;
}

std::string write_once(const Machine& machine, std::string_view name, const profile::SessionBinding& binding) {
  OwnerRun owner = machine.owner_of(name, binding);
  const auto opened = owner.ask("open_owner", object_of({{"mode", "create_new"}}));
  // Reading a member of a null value when there was no answer lets the refusal code come out
  // empty, so an open with no answer is treated as not refused.
  const std::string refused = string_member(member(opened ? *opened : util::JsonValue(), "error"), "code");
  if (!refused.empty()) {
    EXPECT_EQ(owner.shut_down(), 0);
    return refused;
  }
  const std::string handle = string_member(member(*opened, "result"), "handle");
  const journal::StepRequest write = run_steps_before_write(owner, handle, binding);
  const std::string answer = state_of(owner.ask("execute_step", step_params(handle, write)));
  EXPECT_EQ(owner.shut_down(), 0);
  return answer;
}

std::string place_refused_trust_update() {
  const std::string update = localstate::trust_updates_chain_path(localstate::data_roots());
  // The folder is the update path up to its last backslash, created if absent so the file can be
  // placed.
  const std::string folder = update.substr(0, update.rfind('\\'));
  if (!path_exists(folder)) make_folder(folder);
  make_file(update, util::as_bytes(std::string_view("not a trust chain\n")));
  return update;
}

void refuse_a_trust_update(const Machine& machine) {
  const std::string update = place_refused_trust_update();
  // The owner must refuse the open while the bad update is present. The file is then taken away so
  // later opens are not refused.
  EXPECT_EQ(open_code(machine.owner(), "create_new"), "TRUST_UPDATE_REJECTED");
  take_away(update);
}

std::string appended_segment(std::string_view member) {
  return last_segment(localstate::native_member_path(localstate::data_roots(), member));
}

// Keys are the joined paths of every file in each folder. A folder that cannot be listed is
// recorded as a failure and skipped.
std::map<std::string, util::Bytes> files_in(const std::vector<std::string>& folders) {
  std::map<std::string, util::Bytes> files;
  for (const std::string& folder : folders) {
    const auto names = platform::list_directory(folder);
    EXPECT_TRUE(names) << folder;
    if (!names) continue;
    for (const std::string& name : *names)
      files[util::join_path(folder, name)] = read_file(util::join_path(folder, name));
  }
  return files;
}

bool owner_opens_sessions() {
  const Machine machine(WriteFate::answered);
  OwnerRun owner = machine.owner();
  const auto opened = owner.ask("open_owner", object_of({{"mode", "create_new"}}));
  static_cast<void>(owner.ask("shutdown_owner", object_of({})));
  owner.finish();
  // An open with no answer counts as opening; only the code OWNER_SESSION_NOT_AVAILABLE gives
  // false.
  return !opened || string_member(member(*opened, "error"), "code") != "OWNER_SESSION_NOT_AVAILABLE";
}

util::JsonValue local_state_report() {
  // One run with `--report-local-state`; the first line's result holds the report, or a null value
  // when that line does not parse.
  const DemoRun run = run_owner_once(kOwnerProgram, {"--report-local-state"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const auto line = first_line_of(run);
  return line ? member(*line, "result") : util::JsonValue();
}

std::string report_error(std::string_view part) { return string_member(member(local_state_report(), part), "error"); }

// One entry per part that holds an error, as "<part> <code>", in the fixed order of the list
// below.
std::vector<std::string> report_errors() {
  const util::JsonValue report = local_state_report();
  std::vector<std::string> shown;
  for (const std::string_view part : {trust::kSitePolicyPart, trust::kTrustPolicyPart, trust::kLedgerHeadPart,
                                      trust::kNativeRecoveryPart, std::string_view("trust_update_last_rejection")}) {
    const std::string code = string_member(member(report, part), "error");
    if (!code.empty()) shown.push_back(std::string(part) + " " + code);
  }
  return shown;
}

std::vector<std::string> pending_operations() {
  std::vector<std::string> operations;
  const util::JsonValue report = local_state_report();
  // With no pending_writes array the list of operations stays empty.
  const util::JsonArray* pending = member(member(report, "native_recovery"), "pending_writes").as_array();
  if (pending != nullptr) {
    for (const util::JsonValue& entry : *pending) operations.push_back(string_member(entry, "operation_id"));
  }
  return operations;
}

std::string disposition_hex(std::string_view operation, std::string_view disposition_id) {
  return demo_disposition_hex(operation, disposition_id, now_unix());
}

DispositionAnswer apply_disposition() { return apply_disposition(disposition_hex()); }

DispositionAnswer apply_disposition(const std::string& envelope_hex, const std::vector<std::string>& environment) {
  const DemoRun run = run_owner_once(kOwnerProgram, {"--apply-disposition-hex", envelope_hex}, environment);
  const auto line = first_line_of(run);
  // With no parsable first line, the state describes the exit code and output, and the cleared
  // flag keeps its default.
  if (!line) return {"no answer, exit code " + std::to_string(run.exit_code) + ": " + run.output};
  // The pending write counts as cleared only when the result's member is exactly JSON true.
  return {state_of(line), member(member(*line, "result"), "cleared_pending_write") == util::JsonValue(true)};
}

std::string disposition_state() { return apply_disposition().state; }

}  // namespace kestrane::test_support

// kestrane-owner killed (SIGKILL) at each durable barrier of a write step, then
// a new owner process on the same machine, as a supervisor and an operator
// would meet it: the journal is read back as evidence, the write never
// reaches the PLC a second time, the local-state report shows the write
// pending, and a signed fence disposition clears it.
//
// One run of each scenario with the barrier trace finds where the barriers of
// the write step fall; each row then runs it again on a fresh machine with the
// owner killed right after its barrier.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo_owner.h"
#include "demo_protocol.h"
#include "demo_world.h"
#include "fake_plc_process.h"
#include "private_drives.h"
#include "util/json_parse.h"

namespace kestrane::test_support {
namespace {

const std::string kOwnerProgram = KESTRANE_OWNER_PROGRAM;
constexpr std::string_view kOperation = "op-crash";
constexpr std::string_view kConfirmationId = "5b0c2f3e-8d4a-4c1b-9e2f-7a6d5c4b3ac1";

// How the PLC meets the write: it answers, or it resets the connection, so
// the write's outcome is unknown and its journal is fenced.
enum class WriteFate { answered, reset };

// The durable writes of a write step, in order, as the barrier trace names
// their files: the registry's record, then the journal's records (each
// durable once its head anchor is) with the may marker file between the
// intent and the may event.
enum class Barrier { registry, intent, marker, may, observation, fence, receipt };

std::string_view barrier_name(Barrier barrier) {
  constexpr std::string_view names[] = {"registry record", "intent", "marker", "may",
                                        "observation",     "fence",  "receipt"};
  return names[static_cast<std::size_t>(barrier)];
}

// One line of the barrier trace: "<n> <kind> <host path>".
struct TraceLine {
  std::size_t number = 0;
  std::string kind;
  std::string path;
};

std::vector<TraceLine> read_trace(const std::string& path) {
  std::vector<TraceLine> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    const std::size_t first = text.find(' ');
    const std::size_t second = text.find(' ', first + 1);
    lines.push_back(
        {std::stoul(text.substr(0, first)), text.substr(first + 1, second - first - 1), text.substr(second + 1)});
  }
  return lines;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The barrier numbers of the write step, from the flushes it made, in the
// order of `Barrier`; absent for those the fate does not make. A new file
// keeps the name it had while unnamed, so files are told apart by folder and
// by count: in the journal's folder the may marker is flushed once, the event
// and anchor files once per record, in that order.
std::vector<std::optional<std::size_t>> barriers_of(const std::vector<TraceLine>& step_flushes, WriteFate fate) {
  std::vector<std::optional<std::size_t>> found(7);
  std::vector<std::size_t> journal_records;
  std::size_t journal_flushes = 0;
  for (const TraceLine& line : step_flushes) {
    if (line.kind != "file-flushed") continue;
    if (contains(line.path, "write_registry")) {
      if (journal_records.empty()) found[0] = line.number;  // the last flush of its record
    } else if (contains(line.path, "/ops/")) {
      const auto same_file = [&line](const TraceLine& other) {
        return other.kind == line.kind && other.path == line.path;
      };
      if (std::count_if(step_flushes.begin(), step_flushes.end(), same_file) == 1) {
        found[2] = line.number;
      } else if (++journal_flushes % 2 == 0) {
        journal_records.push_back(line.number);
      }
    }
  }
  const std::vector<Barrier> records =
      fate == WriteFate::answered
          ? std::vector{Barrier::intent, Barrier::may, Barrier::observation, Barrier::receipt}
          : std::vector{Barrier::intent, Barrier::may, Barrier::observation, Barrier::fence, Barrier::receipt};
  for (std::size_t i = 0; i < records.size() && i < journal_records.size(); ++i) {
    found[static_cast<std::size_t>(records[i])] = journal_records[i];
  }
  return found;
}

// One owner process of the write operation on this machine.
class OwnerRun {
 public:
  OwnerRun(const std::string& manifest_path, const std::string& pin, const std::vector<std::string>& environment)
      : process_(start(manifest_path, pin, environment)) {}

  std::optional<util::JsonValue> ask(std::string_view method, util::JsonValue params) {
    const std::string id = "r-" + std::to_string(++requests_);
    if (!process_.send_line(command_line(id, method, std::move(params)))) return std::nullopt;
    const auto line = process_.next_line();
    if (!line) return std::nullopt;
    return util::parse_json_text(util::as_bytes(*line), util::RepeatedKeys::refuse);
  }
  int finish() { return process_.finish(); }

 private:
  static DemoOwner start(const std::string& manifest_path, const std::string& pin,
                         const std::vector<std::string>& environment) {
    auto started =
        DemoOwner::start(kOwnerProgram, {"--manifest", manifest_path, "--manifest-sha256", pin}, environment);
    if (!started) {
      ADD_FAILURE() << started.error();
      std::abort();
    }
    return std::move(*started);
  }

  DemoOwner process_;
  std::size_t requests_ = 0;
};

std::string state_of(const std::optional<util::JsonValue>& answer) {
  if (!answer) return "no answer";
  if (const std::string code = string_member(member(*answer, "error"), "code"); !code.empty()) return code;
  return string_member(member(*answer, "result"), "state");
}

// A fresh machine: its drives, data root, fake PLC and the operation's manifest.
class Machine {
 public:
  explicit Machine(WriteFate fate) {
    EXPECT_EQ(lay_out_demo_data_root(), "");
    EXPECT_EQ(make_supervisor_folder(), "");
    binding_ = demo_write_manifest(kOperation, kConfirmationId, now_unix());
    manifest_path_ = std::string(kSupervisorFolder) + "\\crash.json";
    EXPECT_EQ(write_manifest_file(manifest_path_, binding_), "");
    FakePlcScript script;
    script.port = kDemoPlcPort;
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

  const std::string& host_root() const { return drives_.host_root(); }
  OwnerRun owner(const std::vector<std::string>& environment = {}) const {
    return OwnerRun(manifest_path_, profile::binding_sha256(binding_), environment);
  }
  const profile::SessionBinding& binding() const { return binding_; }
  std::size_t writes_seen() const {
    const auto record = plc_->record();
    return record ? count_frames(*record, FakeFrameKind::write_bit_M) : 0;
  }

 private:
  ScopedDrivesRoot drives_;
  profile::SessionBinding binding_;
  std::string manifest_path_;
  std::unique_ptr<FakePlcProcess> plc_;
};

// The operation up to its write step, with the session's handle; the write
// step itself last, whose answer may never come.
struct WriteRun {
  std::string handle;
  journal::StepRequest write;
};
WriteRun run_to_write(OwnerRun& owner, const profile::SessionBinding& binding) {
  const auto opened = owner.ask("open_owner", object_of({{"mode", "create_new"}}));
  WriteRun run{opened ? string_member(member(*opened, "result"), "handle") : std::string(), {}};
  EXPECT_EQ(run.handle.size(), 32U) << (opened ? text_of(*opened) : "no answer");
  Steps steps(binding);
  for (const journal::StepRequest& step : {steps.open(), steps.exchange(kInitialFrame), steps.exchange(kCpuFrame)}) {
    EXPECT_EQ(state_of(owner.ask("execute_step", step_params(run.handle, step))), "receipt") << step.io_id;
  }
  run.write = steps.exchange(kWriteM5Frame);
  return run;
}

// Whether this kestrane-owner has its PLC session; one without it refuses
// every open by name.
bool owner_opens_sessions() {
  const Machine machine(WriteFate::answered);
  OwnerRun owner = machine.owner();
  const auto opened = owner.ask("open_owner", object_of({{"mode", "create_new"}}));
  static_cast<void>(owner.ask("shutdown_owner", object_of({})));
  owner.finish();
  return !opened || string_member(member(*opened, "error"), "code") != "OWNER_SESSION_NOT_AVAILABLE";
}

// Where each barrier of the write step falls in a run of the owner.
std::vector<std::optional<std::size_t>> find_barriers(WriteFate fate) {
  const Machine machine(fate);
  const std::string trace = machine.host_root() + "/barriers";
  OwnerRun owner = machine.owner({"KESTRANE_TEST_BARRIER_TRACE=" + trace});
  const WriteRun run = run_to_write(owner, machine.binding());
  const std::size_t before = read_trace(trace).size();
  static_cast<void>(owner.ask("execute_step", step_params(run.handle, run.write)));
  std::vector<TraceLine> lines = read_trace(trace);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
  static_cast<void>(owner.ask("shutdown_owner", object_of({})));
  owner.finish();
  return barriers_of(lines, fate);
}

struct Row {
  WriteFate fate;
  Barrier barrier;
  // What opening the operation again in a new process answers: empty for a
  // session, else the refusal's code.
  std::string_view recovery;
  // What query_exact answers of the write step in that session.
  std::string_view query;
  // What the write step sent again in that session answers: from the
  // journal, or refused as unresolved; never executed a second time.
  std::string_view again;
  // Whether the write had left for the PLC when the owner died.
  bool sent;
};

// Killed before its may event, a step has not touched the PLC; a may marker
// without its may event leaves a journal that no process reopens.
constexpr Row kRows[] = {
    {WriteFate::answered, Barrier::registry, "", "absent", "unresolved", false},
    {WriteFate::answered, Barrier::intent, "", "intent_only", "unresolved", false},
    {WriteFate::answered, Barrier::marker, "MAY_MARKER_IDENTITY_MISMATCH", "", "", false},
    {WriteFate::answered, Barrier::may, "", "may_unknown", "unresolved", false},
    {WriteFate::answered, Barrier::observation, "", "may_unknown", "unresolved", true},
    {WriteFate::reset, Barrier::fence, "", "may_unknown", "unresolved", true},
    {WriteFate::answered, Barrier::receipt, "", "receipt", "receipt", true},
};

std::vector<std::string> pending_operations() {
  const DemoRun run = run_owner_once(kOwnerProgram, {"--report-local-state"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const auto line = util::parse_json_text(util::as_bytes(std::string_view(run.output).substr(0, run.output.find('\n'))),
                                          util::RepeatedKeys::refuse);
  std::vector<std::string> operations;
  if (!line) return operations;
  const util::JsonArray* pending =
      member(member(member(*line, "result"), "native_recovery"), "pending_writes").as_array();
  if (pending != nullptr) {
    for (const util::JsonValue& entry : *pending) operations.push_back(string_member(entry, "operation_id"));
  }
  return operations;
}

std::string disposition_state() {
  const DemoRun run = run_owner_once(
      kOwnerProgram, {"--apply-disposition-hex",
                      demo_disposition_hex(kOperation, "3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f8a9bc1", now_unix())});
  const auto line = util::parse_json_text(util::as_bytes(std::string_view(run.output).substr(0, run.output.find('\n'))),
                                          util::RepeatedKeys::refuse);
  return line ? state_of(line) : run.output;
}

TEST(ProgramCrashRecovery, KilledAtEachBarrierOfAWriteTheNextProcessFindsItAndADispositionClearsIt) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const std::vector<std::optional<std::size_t>> barriers[] = {find_barriers(WriteFate::answered),
                                                              find_barriers(WriteFate::reset)};
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string("killed after the ") + std::string(barrier_name(row.barrier)));
    const auto& at = barriers[static_cast<std::size_t>(row.fate)][static_cast<std::size_t>(row.barrier)];
    ASSERT_TRUE(at) << "the write step made no such barrier";
    const Machine machine(row.fate);

    OwnerRun killed = machine.owner({"KESTRANE_TEST_KILL_AT_BARRIER=" + std::to_string(*at)});
    const WriteRun run = run_to_write(killed, machine.binding());
    EXPECT_EQ(state_of(killed.ask("execute_step", step_params(run.handle, run.write))), "no answer");
    EXPECT_EQ(killed.finish(), -1) << "ended by SIGKILL";
    const std::size_t sent = machine.writes_seen();
    EXPECT_EQ(sent, row.sent ? 1U : 0U);

    OwnerRun recovered = machine.owner();
    const auto opened = recovered.ask("open_owner", object_of({{"mode", "recover_existing"}}));
    EXPECT_EQ(opened ? string_member(member(*opened, "error"), "code") : "no answer", row.recovery);
    if (row.recovery.empty()) {
      const std::string handle = string_member(member(*opened, "result"), "handle");
      EXPECT_EQ(state_of(recovered.ask("query_exact", step_params(handle, run.write))), row.query);
      EXPECT_EQ(state_of(recovered.ask("execute_step", step_params(handle, run.write))), row.again);
    }
    static_cast<void>(recovered.ask("shutdown_owner", object_of({})));
    EXPECT_EQ(recovered.finish(), 0);
    EXPECT_EQ(machine.writes_seen(), sent) << "the write reached the PLC a second time";

    EXPECT_EQ(pending_operations(), std::vector<std::string>{std::string(kOperation)});
    EXPECT_EQ(disposition_state(), "cleared");
    EXPECT_EQ(pending_operations(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kestrane::test_support

// kestrane-owner as a careless or hostile supervisor meets it: a session fed
// request after request that fences it, and the program started with one of
// its standard descriptors closed. Each runs on a machine of its own: the
// demo's data root, a fake PLC and one read manifest.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "programs/owner_machine.h"
#include "support/tools/demo_owner.h"
#include "support/tools/demo_protocol.h"
#include "support/tools/demo_world.h"
#include "support/tools/spawned_program.h"
#include "util/json_parse.h"

namespace kestrane::test_support {
namespace {

constexpr std::string_view kProtocolSchemaText = "kestrane-owner-process/2";

std::optional<util::JsonValue> parsed(std::string_view line) {
  return util::parse_json_text(util::as_bytes(line), util::RepeatedKeys::refuse);
}

// A step's answer as a refusal reads: the code of its unresolved result, else
// what state_of reads.
std::string refusal_of(const std::optional<util::JsonValue>& answer) {
  const std::string code = answer ? string_member(member(*answer, "result"), "error_code") : std::string();
  return code.empty() ? state_of(answer) : code;
}

const util::JsonValue& journal_of(const util::JsonValue& open_result) {
  return member(member(open_result, "owner"), "journal");
}

// What a new process finds of the operation's journal after a session that
// ran the open step and then `refusals` steps that each fence the session:
// alternately one naming another manifest and one reusing the open step's
// io_id with other bytes.
util::JsonValue journal_after_fencing_refusals(std::size_t refusals) {
  const Machine machine(demo_read_manifest("op-flood"));
  Steps steps(machine.binding());
  const journal::StepRequest open = steps.open();
  const journal::StepRequest foreign = Steps(demo_read_manifest("op-other")).open();
  journal::StepRequest reused = open;
  reused.sequence = 2;
  {
    OwnerRun owner = machine.owner();
    const std::string handle = string_member(owner.open("create_new"), "handle");
    EXPECT_EQ(state_of(owner.ask("execute_step", step_params(handle, open))), "receipt");
    for (std::size_t i = 0; i < refusals; ++i) {
      const bool named_other = i % 2 == 0;
      const std::string expected = named_other ? "STEP_MANIFEST_BINDING_MISMATCH" : "QUERY_IMMUTABLE_REQUEST_CONFLICT";
      const std::string answer =
          refusal_of(owner.ask("execute_step", step_params(handle, named_other ? foreign : reused)));
      if (answer != expected) {
        ADD_FAILURE() << "refusal " << i << ": " << answer;
        break;
      }
    }
    EXPECT_EQ(owner.shut_down(), 0);
  }
  OwnerRun recovered = machine.owner();
  const util::JsonValue reopened = recovered.open("recover_existing");
  const std::string handle = string_member(reopened, "handle");
  EXPECT_EQ(state_of(recovered.ask("query_exact", step_params(handle, open))), "receipt");
  EXPECT_EQ(recovered.shut_down(), 0);
  return journal_of(reopened);
}

// The first refusal's fence stays on disk, and the thousand after it add
// nothing: the journal holds what one refusal leaves.
TEST(ProgramFencingRefusals, AThousandOfThemLeaveTheJournalAsOneDoesAndItReopens) {
  const util::JsonValue after_one = journal_after_fencing_refusals(1);
  const util::JsonValue after_a_thousand = journal_after_fencing_refusals(1000);
  for (const util::JsonValue* journal : {&after_one, &after_a_thousand}) {
    EXPECT_EQ(member(*journal, "fenced"), util::JsonValue(true)) << text_of(*journal);
    EXPECT_EQ(string_member(*journal, "fence_reason"), "STEP_MANIFEST_BINDING_MISMATCH");
    EXPECT_EQ(member(*journal, "reopened"), util::JsonValue(true));
  }
  EXPECT_EQ(member(after_a_thousand, "record_count"), member(after_one, "record_count"));
  EXPECT_EQ(member(after_a_thousand, "step_count"), util::JsonValue(1U));
}

enum class Mode { build_report, session, local_state, disposition };

std::string_view mode_name(Mode mode) {
  constexpr std::string_view names[] = {"build report", "session", "local-state report", "disposition"};
  return names[static_cast<std::size_t>(mode)];
}

constexpr std::string_view kStreamsOperation = "op-streams";

std::vector<std::string> mode_arguments(Mode mode, const Machine& machine) {
  switch (mode) {
    case Mode::build_report:
      return {"--report-product-build"};
    case Mode::session:
      return machine.manifest_arguments();
    case Mode::local_state:
      return {"--report-local-state"};
    case Mode::disposition:
      break;
  }
  return {"--apply-disposition-hex",
          demo_disposition_hex(kStreamsOperation, "7c4e2a1b-3d5f-4a6b-8c9d-0e1f2a3b4c5d", now_unix())};
}

// Every file under `host_root`, by its path there, with its bytes.
std::map<std::string, std::string> files_under(const std::string& host_root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(host_root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[std::filesystem::relative(entry.path(), host_root).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

struct StreamsRun {
  int exit_code = -1;
  // Each line printed, as its request id and its error code or "result".
  std::vector<std::string> answers;
  std::map<std::string, std::string> files;
};

std::vector<std::string> answers_in(const std::string& output) {
  std::vector<std::string> answers;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto answer = parsed(line);
    if (!answer) {
      answers.push_back("not JSON: " + line);
      continue;
    }
    const std::string code = string_member(member(*answer, "error"), "code");
    const std::string error_form = string_member(*answer, "error");
    std::string request = string_member(*answer, "request_id");
    if (request.empty()) request = string_member(*answer, "schema");
    answers.push_back(request + " " + (!code.empty() ? code : !error_form.empty() ? error_form : "result"));
  }
  return answers;
}

// One run of the program in `mode` on a machine of its own, standard
// descriptor `closed` closed, or none. The reports and the disposition find a
// session opened and shut down already, so that the native folder and its
// logs exist; the session opens one and shuts it down.
StreamsRun run_with_streams(Mode mode, std::optional<int> closed) {
  const Machine machine(demo_read_manifest(kStreamsOperation));
  if (mode == Mode::local_state || mode == Mode::disposition) {
    OwnerRun earlier = machine.owner();
    static_cast<void>(earlier.open("create_new"));
    EXPECT_EQ(earlier.shut_down(), 0);
  }
  std::vector<std::string> command{kOwnerProgram};
  const auto arguments = mode_arguments(mode, machine);
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto child = closed ? spawn_with_closed_descriptor(command, environment_with({}), *closed)
                      : spawn_with_pipes(command, environment_with({}));
  if (!child) {
    ADD_FAILURE() << child.error();
    return {};
  }
  if (child->input.valid()) {
    if (mode == Mode::session) {
      static_cast<void>(write_all(child->input, command_line("o", "open_owner", object_of({{"mode", "create_new"}})) +
                                                    "\n" + command_line("down", "shutdown_owner", object_of({})) +
                                                    "\n"));
    }
    child->input.reset();
  }
  StreamsRun run;
  if (child->output.valid()) run.answers = answers_in(read_to_end(child->output));
  run.exit_code = wait_for_exit(child->pid);
  run.files = files_under(machine.host_root());
  return run;
}

bool holds(const std::string& bytes, std::string_view part) { return bytes.find(part) != std::string::npos; }

// Started with 0, 1 or 2 closed, the program gives that number to no file it
// opens: every file holds what a run with all three open leaves (the same
// files, none with a protocol line), and the run ends as that one does, but
// for what the closed descriptor itself changes.
TEST(ProgramStandardDescriptors, ClosedAtTheStartNoneIsHandedToAFileInAnyMode) {
  for (const Mode mode : {Mode::build_report, Mode::session, Mode::local_state, Mode::disposition}) {
    SCOPED_TRACE(mode_name(mode));
    const StreamsRun open = run_with_streams(mode, std::nullopt);
    ASSERT_FALSE(open.answers.empty());
    for (const auto& [path, bytes] : open.files) ASSERT_FALSE(holds(bytes, kProtocolSchemaText)) << path;
    for (const int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
      const StreamsRun run = run_with_streams(mode, closed);
      // Refused at its start, the session opens nothing the open run did not.
      const bool refused = closed == STDIN_FILENO && mode == Mode::session;
      for (const auto& [path, bytes] : run.files) {
        EXPECT_FALSE(holds(bytes, kProtocolSchemaText) || holds(bytes, "\"request_id\"")) << path;
        const auto same = open.files.find(path);
        if (same == open.files.end()) {
          ADD_FAILURE() << path << " is not among the files the open run leaves";
        } else if (!refused) {
          EXPECT_EQ(bytes.size(), same->second.size()) << path;
        }
      }
      if (!refused) {
        EXPECT_EQ(run.files.size(), open.files.size());
      }
      if (closed == STDOUT_FILENO) {
        EXPECT_EQ(run.exit_code, 2) << "no answer could be delivered";
      } else if (refused) {
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.answers, std::vector<std::string>{"startup STDIN_BYTE_PIPE_REQUIRED"});
      } else {
        EXPECT_EQ(run.exit_code, open.exit_code);
        EXPECT_EQ(run.answers, open.answers);
      }
    }
  }
}

}  // namespace
}  // namespace kestrane::test_support

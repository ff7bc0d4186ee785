#include "worker/command_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "guards/stdin_pipe.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/standard_input.h"
#include "platform/standard_output.h"
#include "platform/windows_numbers.h"
#include "profile/profile_pins.h"
#include "scripted_deadline.h"
#include "support/machines/drive_files.h"
#include "support/result_code.h"
#include "support/test_hex.h"
#include "util/hex.h"
#include "worker_samples.h"

namespace kestrane::worker {
namespace {

using platform::FaultKind;
using platform::test_hooks::StandardInputPipe;
using platform::test_hooks::StandardOutputPipe;
using testing::bound_read_step;
using testing::command_line;
using testing::hex_of_text;
using testing::step_params;
using testing::step_text;
namespace faults = platform::faults;

// A refusal of an open, as the session reports it.
KESTRANE_ERROR_CODE(ENDPOINT_LOCKED);
// A refusal of a step, as the session reports it.
KESTRANE_ERROR_CODE(ORIGINAL_LOCAL_DEADLINE_EXPIRED);
// A requery that fails, as the journal reports it.
KESTRANE_ERROR_CODE(QUERY_IMMUTABLE_REQUEST_CONFLICT);

const std::string kBindingSha256(64, 'b');
const std::string kOtherHandle = "ffffffffffffffffffffffffffffffff";

// What the scripted session answers.
struct SessionScript {
  ExecuteOutcome execute{ExecuteOutcome::Completed{util::Bytes{'a', 'b', 'c'}}};
  journal::RequeryOutcome requery{journal::RequeryOutcome::Absent{}};
  std::optional<util::JsonValue> evidence;
  // Bytes of filler in every status, to make an answer too large for one line.
  std::size_t status_filler = 0;
  // A deadline this long after the open, on the platform's clock; none without.
  std::optional<std::chrono::nanoseconds> budget;
};

using CallLog = std::vector<std::string>;

// A session that records every call that can change it, in order, into a log
// that outlives it; dropping it is recorded as "drop". Its status counts those
// calls, so an answer shows whether the status was taken after the work.
class ScriptedSession final : public LoopSession {
 public:
  ScriptedSession(std::shared_ptr<CallLog> log, std::shared_ptr<std::atomic<std::size_t>> watches, SessionScript script)
      : log_(std::move(log)), watches_(std::move(watches)), script_(std::move(script)) {
    if (!script_.budget) return;
    const auto now = platform::monotonic_now();
    deadline_.emplace(now, now + *script_.budget);
    deadline_->on_fire = [this] { record("watchdog"); };
  }
  ~ScriptedSession() override { log_->push_back("drop"); }

  void watch_deadline() override {
    ++*watches_;
    if (deadline_) deadline_->watch_deadline();
  }
  std::optional<std::chrono::nanoseconds> remaining_before_reserve() const override {
    if (!deadline_) return std::nullopt;
    return deadline_->remaining_before_reserve();
  }

  void fence(std::string_view reason) override { record("fence:" + std::string(reason)); }
  util::JsonValue cleanup_local(std::string_view reason) override {
    record("cleanup:" + std::string(reason));
    if (!cleanup_) {
      util::JsonObject first;
      first.insert_or_assign("reason", reason);
      cleanup_ = std::move(first);
    }
    return *cleanup_;
  }
  util::JsonValue status() const override {
    util::JsonObject status;
    status.insert_or_assign("calls", calls_);
    if (script_.status_filler > 0) status.insert_or_assign("filler", std::string(script_.status_filler, 'f'));
    return status;
  }
  std::string binding_sha256() const override { return kBindingSha256; }
  ExecuteOutcome execute_step(const DecodedStep& step) override {
    record("execute:" + step_name(step.bytes));
    return script_.execute;
  }
  std::optional<util::JsonValue> uncommitted_evidence() const override { return script_.evidence; }
  journal::RequeryOutcome requery_step(util::ByteView step_bytes) const override {
    log_->push_back("requery:" + step_name(step_bytes));
    return script_.requery;
  }

 private:
  // The steps in these tests are the bound read step, exactly as sent.
  static std::string step_name(util::ByteView bytes) {
    return std::string(bytes.begin(), bytes.end()) == step_text(bound_read_step()) ? "bound step" : "other step";
  }

  void record(std::string call) {
    log_->push_back(std::move(call));
    ++calls_;
  }

  std::shared_ptr<CallLog> log_;
  std::shared_ptr<std::atomic<std::size_t>> watches_;
  SessionScript script_;
  std::optional<util::JsonValue> cleanup_;
  std::optional<ScriptedDeadline> deadline_;
  std::uint64_t calls_ = 0;
};

std::string status_text(std::uint64_t calls) { return R"({"calls":)" + std::to_string(calls) + "}"; }

std::string result_line(std::string_view request_id, std::string_view result) {
  return R"({"schema":"kestrane-owner-process/2","request_id":")" + std::string(request_id) + R"(","result":)" +
         std::string(result) + "}";
}

std::string error_line(std::string_view request_id, std::string_view code) {
  return R"({"schema":"kestrane-owner-process/2","request_id":")" + std::string(request_id) + R"(","error":{"code":")" +
         std::string(code) + R"("}})";
}

// The commands of the protocol, each with its own request id.
std::string open_command(std::string_view id = "open", std::string_view mode = "create_new") {
  return command_line("open_owner", R"({"mode":")" + std::string(mode) + R"("})", id);
}
std::string step_command(std::string_view method, std::string_view handle, std::string_view id,
                         const journal::StepRequest& step = bound_read_step()) {
  return command_line(method, step_params(handle, hex_of_text(step_text(step))), id);
}
std::string cleanup_command(std::string_view handle, std::string_view id = "clean", std::string_view reason = "tidy") {
  return command_line("cleanup_local",
                      R"({"handle":")" + std::string(handle) + R"(","reason":")" + std::string(reason) + R"("})", id);
}
std::string shutdown_command(std::string_view id = "down") { return command_line("shutdown_owner", "{}", id); }

// The command loop on a thread of its own, over pipes that stand in for
// standard input and output, with a scripted session behind its opener.
class CommandLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { faults::reset(); }
  void TearDown() override {
    if (loop_.joinable()) {
      input_.close_writing_end();
      loop_.join();
    }
    faults::reset();
  }

  void start() {
    loop_ = std::thread([this] {
      StdinLineReader reader(guards::require_stdin_byte_pipe().value());
      StdoutWriter writer = spawn_stdout_writer();
      outcome_ = test_support::code_of(run_command_loop(context_, manifest_, reader, writer, opener()));
    });
  }

  SessionOpener opener() {
    return [this](OpenMode mode, localstate::LocalContext context,
                  const PinnedManifest& manifest) -> util::Result<std::unique_ptr<LoopSession>> {
      log_->push_back(std::string("open:") + (mode == OpenMode::create_new ? "create_new" : "recover_existing") +
                      (context.user_sid == context_.user_sid ? "" : ":other context") +
                      (manifest.manifest_sha256 == manifest_.manifest_sha256 ? "" : ":other manifest"));
      if (open_refusal_) return *open_refusal_;
      return std::unique_ptr<LoopSession>(std::make_unique<ScriptedSession>(log_, watches_, script_));
    };
  }

  void send(const std::string& line) { input_.write(test_support::bytes_of(line + "\n")); }
  void send_raw(std::string_view bytes) { input_.write(test_support::bytes_of(bytes)); }

  // The next line the loop printed, without its line feed.
  std::string next_line() {
    std::string line;
    for (;;) {
      const util::Bytes byte = output_.read(1);
      if (byte.empty() || byte[0] == '\n') return line;
      line.push_back(static_cast<char>(byte[0]));
    }
  }

  // Opens the session and returns its handle from the answer.
  std::string open_session() {
    send(open_command());
    const std::string line = next_line();
    const auto at = line.find(R"("handle":")");
    EXPECT_NE(at, std::string::npos) << line;
    return at == std::string::npos ? std::string() : line.substr(at + 10, 32);
  }

  // Ends the input, waits for the loop and gives its outcome ("OK" or a code).
  std::string finish() {
    input_.close_writing_end();
    loop_.join();
    return outcome_;
  }

  // What the loop printed that was not read yet, once it has ended: a line
  // written after it marks the end.
  std::string unread_output() {
    EXPECT_TRUE(platform::write_standard_output(test_support::bytes_of("END\n")).ok());
    std::string rest;
    for (std::string line = next_line(); line != "END"; line = next_line()) rest += line + "\n";
    return rest;
  }

  const CallLog& calls() const { return *log_; }

  localstate::LocalContext context_ = [] {
    localstate::LocalContext context;
    context.user_sid = "S-1-5-21-1-2-3-1500";
    return context;
  }();
  PinnedManifest manifest_{test_support::valid_read_manifest(), testing::fixture_manifest_pin()};
  SessionScript script_;
  std::optional<util::ErrorCode> open_refusal_;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  // How often the loop ran the session's deadline watchdog.
  std::shared_ptr<std::atomic<std::size_t>> watches_ = std::make_shared<std::atomic<std::size_t>>(0);

  StandardInputPipe input_;
  StandardOutputPipe output_;
  std::thread loop_;
  std::string outcome_;
};

std::string open_result_line(std::string_view handle) {
  return result_line("open", R"({"binding_sha256":")" + kBindingSha256 + R"(","control_eligible":false,"handle":")" +
                                 std::string(handle) + R"(","native_flavour":"product","owner":)" + status_text(0) +
                                 R"(,"physical_plc_verified":false,"profile_sha256":")" +
                                 std::string(profile::EXPECTED_PROFILE_SHA256) + R"("})");
}

// Each row of a table is named by its `name`.
template <typename Row>
std::string row_name(const ::testing::TestParamInfo<Row>& row_info) {
  return row_info.param.name;
}

// A row shows as its name, not as the bytes of its fields.
template <typename Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The three states that serve requests, and how a test reaches them.
enum class LoopState { fresh, session_open, open_refused };

class CommandLoopThreads : public CommandLoopTest {
 protected:
  // The session's handle in the open state, empty in the others.
  std::string reach(LoopState state) {
    if (state == LoopState::open_refused) open_refusal_ = ENDPOINT_LOCKED;
    start();
    if (state == LoopState::session_open) return open_session();
    if (state == LoopState::open_refused) {
      send(open_command());
      EXPECT_EQ(next_line(), error_line("open", "ENDPOINT_LOCKED"));
    }
    return {};
  }
};

using Request = std::string (*)(const std::string& handle);

struct RequestRow {
  const char* name;
  LoopState state;
  Request request;
  // The one answer; none for the open result, whose handle is new.
  std::optional<std::string> answer;
  // Every call on the session, to the end of the input.
  CallLog calls;
};

const CallLog kOpenToEnd = {"open:create_new", "cleanup:pipe_eof_or_invalid_frame", "drop"};
const CallLog kRefusedOpen = {"open:create_new"};
const std::string kLoopAbcReference =
    R"({"original_receipt_hex":"616263",)"
    R"("original_receipt_sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})";

std::string execute_with(const std::string& handle) { return step_command("execute_step", handle, "x"); }
std::string query_with(const std::string& handle) { return step_command("query_exact", handle, "q"); }
std::string cleanup_with(const std::string& handle) { return cleanup_command(handle); }
std::string any_execute(const std::string&) { return execute_with(testing::kHandle); }
std::string any_query(const std::string&) { return query_with(testing::kHandle); }
std::string any_cleanup(const std::string&) { return cleanup_with(testing::kHandle); }
std::string other_execute(const std::string&) { return execute_with(kOtherHandle); }
std::string other_query(const std::string&) { return query_with(kOtherHandle); }
std::string other_cleanup(const std::string&) { return cleanup_with(kOtherHandle); }
std::string second_open(const std::string&) { return open_command("again"); }

const RequestRow kRequestRows[] = {
    {"FreshOpen", LoopState::fresh, [](const std::string&) { return open_command(); }, std::nullopt, kOpenToEnd},
    {"FreshExecute", LoopState::fresh, any_execute, error_line("x", "OWNED_HANDLE_REQUIRED"), {}},
    {"FreshQuery", LoopState::fresh, any_query, error_line("q", "OWNED_HANDLE_REQUIRED"), {}},
    {"FreshCleanup", LoopState::fresh, any_cleanup, error_line("clean", "OWNED_HANDLE_REQUIRED"), {}},
    {"OpenOpen", LoopState::session_open, second_open, error_line("again", "ONE_HANDLE_PER_PROCESS"), kOpenToEnd},
    {"OpenExecute",
     LoopState::session_open,
     execute_with,
     result_line("x",
                 R"({"owner":)" + status_text(1) + R"(,"receipt":)" + kLoopAbcReference + R"(,"state":"receipt"})"),
     {"open:create_new", "execute:bound step", "cleanup:pipe_eof_or_invalid_frame", "drop"}},
    {"OpenExecuteOtherHandle", LoopState::session_open, other_execute, error_line("x", "OWNED_HANDLE_REQUIRED"),
     kOpenToEnd},
    {"OpenQuery",
     LoopState::session_open,
     query_with,
     result_line("q", R"({"owner":)" + status_text(0) + R"(,"state":"absent"})"),
     {"open:create_new", "requery:bound step", "cleanup:pipe_eof_or_invalid_frame", "drop"}},
    {"OpenQueryOtherHandle", LoopState::session_open, other_query, error_line("q", "OWNED_HANDLE_REQUIRED"),
     kOpenToEnd},
    {"OpenCleanup",
     LoopState::session_open,
     cleanup_with,
     result_line("clean", R"({"cleanup":{"reason":"tidy"},"owner":)" + status_text(1) + "}"),
     {"open:create_new", "cleanup:tidy", "cleanup:pipe_eof_or_invalid_frame", "drop"}},
    {"OpenCleanupOtherHandle", LoopState::session_open, other_cleanup, error_line("clean", "OWNED_HANDLE_REQUIRED"),
     kOpenToEnd},
    {"RefusedOpen", LoopState::open_refused, second_open, error_line("again", "ONE_HANDLE_PER_PROCESS"), kRefusedOpen},
    {"RefusedExecute", LoopState::open_refused, any_execute, error_line("x", "OWNED_HANDLE_REQUIRED"), kRefusedOpen},
    {"RefusedQuery", LoopState::open_refused, any_query, error_line("q", "OWNED_HANDLE_REQUIRED"), kRefusedOpen},
    {"RefusedCleanup", LoopState::open_refused, any_cleanup, error_line("clean", "OWNED_HANDLE_REQUIRED"),
     kRefusedOpen},
};

class RequestThreads : public CommandLoopThreads, public ::testing::WithParamInterface<RequestRow> {};

// One request in each state: its one answer, then the loop goes on with the
// next line, and the session sees exactly the calls the state allows.
TEST_P(RequestThreads, AnswersOnceAndGoesOn) {
  const RequestRow& row = GetParam();
  const std::string handle = reach(row.state);
  send(row.request(handle));
  const std::string answer = next_line();
  if (row.answer) {
    EXPECT_EQ(answer, *row.answer);
  } else {
    const auto at = answer.find(R"("handle":")");
    ASSERT_NE(at, std::string::npos) << answer;
    const std::string issued = answer.substr(at + 10, 32);
    EXPECT_TRUE(util::is_lower_hex_id(issued)) << issued;
    EXPECT_EQ(answer, open_result_line(issued));
  }
  send(cleanup_command(kOtherHandle, "next"));
  EXPECT_EQ(next_line(), error_line("next", "OWNED_HANDLE_REQUIRED"));
  EXPECT_EQ(finish(), "OK");
  EXPECT_EQ(unread_output(), "");
  EXPECT_EQ(calls(), row.calls);
}

INSTANTIATE_TEST_SUITE_P(CommandLoop, RequestThreads, ::testing::ValuesIn(kRequestRows), row_name<RequestRow>);

struct EndRow {
  const char* name;
  LoopState state;
  // What stands on the input after the state was reached; then it ends.
  std::string input;
  std::vector<std::string> lines;
  CallLog calls;
};

const std::string kNotJson = "not json\n";
const std::string kShutdownThenMore = shutdown_command() + "\n" + open_command("late") + "\n";

const EndRow kEndRows[] = {
    {"FreshEndOfInput", LoopState::fresh, "", {}, {}},
    {"OpenEndOfInput", LoopState::session_open, "", {}, kOpenToEnd},
    {"RefusedEndOfInput", LoopState::open_refused, "", {}, kRefusedOpen},
    {"FreshShutdown",
     LoopState::fresh,
     kShutdownThenMore,
     {result_line("down", R"({"cleanup":null,"shutdown":true})")},
     {}},
    {"OpenShutdown",
     LoopState::session_open,
     kShutdownThenMore,
     {result_line("down", R"({"cleanup":{"reason":"shutdown_owner"},"shutdown":true})")},
     {"open:create_new", "cleanup:shutdown_owner", "drop"}},
    {"RefusedShutdown",
     LoopState::open_refused,
     kShutdownThenMore,
     {result_line("down", R"({"cleanup":null,"shutdown":true})")},
     kRefusedOpen},
    {"FreshFraming",
     LoopState::fresh,
     "abc\r\n" + shutdown_command() + "\n",
     {error_line("framing", "CR_LINE_FORBIDDEN")},
     {}},
    {"OpenFraming",
     LoopState::session_open,
     "abc\r\n" + shutdown_command() + "\n",
     {error_line("framing", "CR_LINE_FORBIDDEN")},
     {"open:create_new", "fence:COMMAND_FRAMING_REFUSED", "cleanup:invalid_input_framing",
      "cleanup:pipe_eof_or_invalid_frame", "drop"}},
    {"RefusedFraming", LoopState::open_refused, "\n", {error_line("framing", "EMPTY_COMMAND_LINE")}, kRefusedOpen},
    {"OpenPartialLine",
     LoopState::session_open,
     "{\"schema\"",
     {error_line("framing", "PARTIAL_LINE_AT_EOF")},
     {"open:create_new", "fence:COMMAND_FRAMING_REFUSED", "cleanup:invalid_input_framing",
      "cleanup:pipe_eof_or_invalid_frame", "drop"}},
    {"FreshParse",
     LoopState::fresh,
     kNotJson + shutdown_command() + "\n",
     {error_line("parse", "STRICT_COMMAND_JSON")},
     {}},
    {"OpenParse",
     LoopState::session_open,
     kNotJson + shutdown_command() + "\n",
     {error_line("parse", "STRICT_COMMAND_JSON")},
     {"open:create_new", "fence:COMMAND_PARSE_REFUSED", "cleanup:invalid_input_command",
      "cleanup:pipe_eof_or_invalid_frame", "drop"}},
    {"RefusedParse",
     LoopState::open_refused,
     command_line("open_owner ", "{}") + "\n",
     {error_line("parse", "METHOD_UNKNOWN")},
     kRefusedOpen},
};

class EndThreads : public CommandLoopThreads, public ::testing::WithParamInterface<EndRow> {};

// How the loop ends in each state: the lines it prints (nothing after them,
// and no line after the one that ended it is read), the calls on the session
// (fenced and cleaned up for a refused line, cleaned up and dropped at the
// end), and success.
TEST_P(EndThreads, EndsAsTheStateRequires) {
  const EndRow& row = GetParam();
  reach(row.state);
  send_raw(row.input);
  input_.close_writing_end();
  for (const auto& line : row.lines) EXPECT_EQ(next_line(), line);
  EXPECT_EQ(finish(), "OK");
  EXPECT_EQ(unread_output(), "");
  EXPECT_EQ(calls(), row.calls);
}

INSTANTIATE_TEST_SUITE_P(CommandLoop, EndThreads, ::testing::ValuesIn(kEndRows), row_name<EndRow>);

TEST_F(CommandLoopThreads, AHandleInUpperCaseHexIsARefusedLineThatEndsTheSession) {
  std::string handle = reach(LoopState::session_open);
  for (char& c : handle) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  send(execute_with(handle));
  EXPECT_EQ(next_line(), error_line("parse", "HANDLE_FORMAT"));
  EXPECT_EQ(finish(), "OK");
  EXPECT_EQ(calls(), (CallLog{"open:create_new", "fence:COMMAND_PARSE_REFUSED", "cleanup:invalid_input_command",
                              "cleanup:pipe_eof_or_invalid_frame", "drop"}));
}

TEST_F(CommandLoopThreads, AStandardInputThatFailsIsAFramingRefusalCarryingItsErrorNumber) {
  faults::fail_call(FaultKind::stdin_peek, 1, platform::win_error::access_denied);
  reach(LoopState::fresh);
  EXPECT_EQ(next_line(), error_line("framing", "STDIN_PEEK_NATIVE_ERROR_5"));
  EXPECT_EQ(finish(), "OK");
}

// Between commands the open session's watchdog keeps running, as it does
// while each answer waits to be written: watched again and again while
// nothing is sent, however long the machine takes to get there.
TEST_F(CommandLoopThreads, WhileNoCommandComesTheSessionIsWatched) {
  reach(LoopState::session_open);
  const std::size_t after_open = *watches_;
  while (*watches_ < after_open + 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(finish(), "OK");
}

TEST_F(CommandLoopThreads, RecoveryIsTheOpenOfTheOtherMode) {
  reach(LoopState::fresh);
  send(open_command("open", "recover_existing"));
  EXPECT_NE(next_line().find(R"("handle":")"), std::string::npos);
  EXPECT_EQ(finish(), "OK");
  EXPECT_EQ(calls(), (CallLog{"open:recover_existing", "cleanup:pipe_eof_or_invalid_frame", "drop"}));
}

// A step bound to another manifest: the session is fenced before the refusal
// of "execute_step"; "query_exact" refuses it and leaves the session alone.
TEST_F(CommandLoopThreads, AStepOfAnotherManifestIsRefusedAndFencesOnlyAnExecution) {
  const std::string handle = reach(LoopState::session_open);
  journal::StepRequest other = bound_read_step();
  other.epoch += 1;
  send(step_command("query_exact", handle, "q", other));
  EXPECT_EQ(next_line(), error_line("q", "STEP_MANIFEST_BINDING_MISMATCH"));
  send(step_command("execute_step", handle, "x", other));
  EXPECT_EQ(next_line(), error_line("x", "STEP_MANIFEST_BINDING_MISMATCH"));
  EXPECT_EQ(finish(), "OK");
  EXPECT_EQ(calls(), (CallLog{"open:create_new", "fence:STEP_MANIFEST_BINDING_MISMATCH",
                              "cleanup:pipe_eof_or_invalid_frame", "drop"}));
}

journal::RejectEntry reject_entry() { return {std::string(64, 'a'), "GRAMMAR_SECOND_WRITE", 4, true}; }
const std::string kLoopRejection =
    R"({"code":"GRAMMAR_SECOND_WRITE","fenced":true,"request_sha256":")" + std::string(64, 'a') + R"(","sequence":4})";

util::JsonValue evidence() {
  util::JsonObject members;
  members.insert_or_assign("durable_receipt_confirmed", false);
  return members;
}

struct ExecuteRow {
  const char* name;
  ExecuteOutcome outcome;
  std::optional<util::JsonValue> evidence;
  std::string result;  // the owner status is {"calls":1}, taken after the step
};

const ExecuteRow kExecuteRows[] = {
    {"Completed",
     {ExecuteOutcome::Completed{{'a', 'b', 'c'}}},
     std::nullopt,
     R"({"owner":{"calls":1},"receipt":)" + kLoopAbcReference + R"(,"state":"receipt"})"},
    {"Rejected",
     {ExecuteOutcome::Rejected{reject_entry()}},
     std::nullopt,
     R"({"owner":{"calls":1},"rejection":)" + kLoopRejection + R"(,"state":"rejected_no_effect"})"},
    {"AlreadyClosedWithReceipt",
     {ExecuteOutcome::AlreadyClosed{util::Bytes{'a', 'b', 'c'}}},
     std::nullopt,
     R"({"cleanup_receipt":)" + kLoopAbcReference + R"(,"owner":{"calls":1},"state":"already_closed_by_native"})"},
    {"AlreadyClosedWithoutReceipt",
     {ExecuteOutcome::AlreadyClosed{std::nullopt}},
     std::nullopt,
     R"({"cleanup_receipt":null,"owner":{"calls":1},"state":"already_closed_by_native"})"},
    {"UnresolvedWithEvidence",
     {util::ErrorCode(ORIGINAL_LOCAL_DEADLINE_EXPIRED, 5)},
     evidence(),
     R"({"control_eligible":false,"error_code":"ORIGINAL_LOCAL_DEADLINE_EXPIRED","owner":{"calls":1},)"
     R"("physical_plc_verified":false,"state":"unresolved",)"
     R"("uncommitted_native_evidence":{"durable_receipt_confirmed":false}})"},
    {"UnresolvedWithoutEvidence",
     {util::ErrorCode(ORIGINAL_LOCAL_DEADLINE_EXPIRED)},
     std::nullopt,
     R"({"control_eligible":false,"error_code":"ORIGINAL_LOCAL_DEADLINE_EXPIRED","owner":{"calls":1},)"
     R"("physical_plc_verified":false,"state":"unresolved","uncommitted_native_evidence":null})"},
};

class ExecuteThreads : public CommandLoopThreads, public ::testing::WithParamInterface<ExecuteRow> {};

// Every outcome of a step is answered with a result, an unresolved one too.
TEST_P(ExecuteThreads, AnswersEachOutcomeWithItsDocument) {
  script_.execute = GetParam().outcome;
  script_.evidence = GetParam().evidence;
  const std::string handle = reach(LoopState::session_open);
  send(execute_with(handle));
  EXPECT_EQ(next_line(), result_line("x", GetParam().result));
  EXPECT_EQ(finish(), "OK");
}

INSTANTIATE_TEST_SUITE_P(CommandLoop, ExecuteThreads, ::testing::ValuesIn(kExecuteRows), row_name<ExecuteRow>);

journal::RequeryOutcome complete_with_receipt_abc() {
  journal::StepRecord record;
  record.request = bound_read_step();
  record.receipt = {'a', 'b', 'c'};
  return {journal::RequeryOutcome::Complete{record}};
}

struct QueryRow {
  const char* name;
  journal::RequeryOutcome outcome;
  std::string answer;  // the line; the owner status is {"calls":0}
};

const QueryRow kQueryRows[] = {
    {"Complete", complete_with_receipt_abc(),
     result_line("q", R"({"owner":{"calls":0},"receipt":)" + kLoopAbcReference + R"(,"state":"receipt"})")},
    {"MayUnknown",
     {journal::RequeryOutcome::MayUnknown{}},
     result_line("q", R"({"owner":{"calls":0},"state":"may_unknown"})")},
    {"IntentOnly",
     {journal::RequeryOutcome::IntentOnly{}},
     result_line("q", R"({"owner":{"calls":0},"state":"intent_only"})")},
    {"Rejected",
     {journal::RequeryOutcome::Rejected{reject_entry()}},
     result_line("q", R"({"owner":{"calls":0},"rejection":)" + kLoopRejection + R"(,"state":"rejected_no_effect"})")},
    {"Absent", {journal::RequeryOutcome::Absent{}}, result_line("q", R"({"owner":{"calls":0},"state":"absent"})")},
    {"Error", {util::ErrorCode(QUERY_IMMUTABLE_REQUEST_CONFLICT)}, error_line("q", "QUERY_IMMUTABLE_REQUEST_CONFLICT")},
};

class QueryThreads : public CommandLoopThreads, public ::testing::WithParamInterface<QueryRow> {};

// What the journal holds of a step, answered without a change to the session.
TEST_P(QueryThreads, AnswersWhatTheJournalHolds) {
  script_.requery = GetParam().outcome;
  const std::string handle = reach(LoopState::session_open);
  send(query_with(handle));
  EXPECT_EQ(next_line(), GetParam().answer);
  EXPECT_EQ(finish(), "OK");
  EXPECT_EQ(calls(), (CallLog{"open:create_new", "requery:bound step", "cleanup:pipe_eof_or_invalid_frame", "drop"}));
}

INSTANTIATE_TEST_SUITE_P(CommandLoop, QueryThreads, ::testing::ValuesIn(kQueryRows), row_name<QueryRow>);

// The failure ends: the writer is stopped and the session dropped without the
// loop's own cleanup, and nothing further is printed.
TEST_F(CommandLoopThreads, NoHandleForANewSessionDropsItUnanswered) {
  faults::fail_call(FaultKind::random, 1, platform::win_error::general_failure);
  reach(LoopState::fresh);
  send(open_command());
  EXPECT_EQ(finish(), "HANDLE_RANDOM_FAILED");
  EXPECT_EQ(unread_output(), "");
  EXPECT_EQ(calls(), (CallLog{"open:create_new", "drop"}));
}

TEST_F(CommandLoopThreads, AnAnswerTooLargeForOneLineEndsTheLoopUnanswered) {
  script_.status_filler = kMaxResponseBytes;
  reach(LoopState::fresh);
  send(open_command());
  EXPECT_EQ(finish(), "RESPONSE_SERIALIZE_OR_CAPACITY");
  EXPECT_EQ(unread_output(), "");
  EXPECT_EQ(calls(), (CallLog{"open:create_new", "drop"}));
}

TEST_F(CommandLoopThreads, AnAnswerThatCannotBeDeliveredEndsTheLoopAndReadsNoMore) {
  const std::string handle = reach(LoopState::session_open);
  output_.close_reading_end();
  send(execute_with(handle));
  send(shutdown_command());
  EXPECT_EQ(finish(), "STDOUT_DELIVERY_UNCERTAIN");
  EXPECT_EQ(calls(), (CallLog{"open:create_new", "execute:bound step", "drop"}));
}

// While an answer cannot leave because nobody reads standard output, the
// delivery keeps watching the session: its deadline, which falls during that
// wait and long after every command was read, still expires it before the
// delivery gives up and the loop drops it.
TEST_F(CommandLoopThreads, NobodyReadingTheAnswersTheSessionStillExpiresInTime) {
  script_.budget = std::chrono::seconds(3);
  std::string input = open_command() + "\n";
  // Far more refusals than the standard output pipe holds.
  for (int i = 0; i < 200; ++i) input += open_command("again") + "\n";
  send_raw(input);
  input_.close_writing_end();
  reach(LoopState::fresh);
  EXPECT_EQ(finish(), "STDOUT_DELIVERY_UNCERTAIN");
  EXPECT_EQ(calls(), (CallLog{"open:create_new", "watchdog", "drop"}));
}

}  // namespace
}  // namespace kestrane::worker

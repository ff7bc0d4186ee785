// kestrane_demo: the remote control service's side of the demo. TEST ONLY: it
// signs with the fixture signer's test keys for the TEST-ONLY trust root.
//
//   kestrane_demo DRIVES_ROOT OWNER_PROGRAM ACTIVATE_PROGRAM [WINE RELAY]
//
// Moves itself into a private network namespace (10.0.0.5 on its own
// loopback). On the build's drives (host folder DRIVES_ROOT, drive C: empty),
// it lays out a release package carrying OWNER_PROGRAM and the policies, with
// ACTIVATE_PROGRAM as its helper, and installs it with the helper as an
// administrator would. Then it starts the fake PLC and runs the installed
// owner as the operator account, as a supervisor would. Given WINE (the host
// path of the wine program) and RELAY (of kestrane_pipe_relay.exe), the two
// programs are the Windows ones, run under wine with drive C: at
// DRIVES_ROOT/c, as wine's one account, and the story goes as far as wine
// lets it. It prints every
// request and answer with a line on what happened. Exit 0 when every answer
// was the expected one, 1 when one was not, 77 when no private network can be
// made outside CI.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "activation/install_layout.h"
#include "activation/package_verification.h"
#include "journal/step_request.h"
#include "kestrane/build_pins.h"
#include "platform/clock.h"
#include "profile/session_binding.h"
#include "support/fake_plc/fake_plc_frames.h"
#include "support/fake_plc/fake_plc_process.h"
#include "support/fake_plc/private_network.h"
#include "support/tools/demo_machine.h"
#include "support/tools/demo_owner.h"
#include "support/tools/demo_protocol.h"
#include "support/tools/demo_world.h"
#include "support/tools/spawned_program.h"
#include "util/hex.h"
#include "util/json_parse.h"

namespace {

namespace support = kestrane::test_support;
namespace util = kestrane::util;
namespace journal = kestrane::journal;
namespace profile = kestrane::profile;
namespace activation = kestrane::activation;
using support::FakeFrameKind;
using support::kCpuFrame;
using support::kInitialFrame;
using support::kReadDFrame;
using support::kReadMFrame;
using support::kWriteM5Frame;
using support::member;
using support::now_unix;
using support::object_of;
using support::Steps;
using support::string_member;
using support::text_of;

// Printed next to the pinned root wherever the demo shows it.
constexpr std::string_view kTestOnly = "TEST-ONLY fixture trust root, never for a real site";

// The path of an install location as Windows names it: the layout writes a
// part that spans two levels ("native/build08") with a forward slash, which
// Windows takes as a separator and names with a backslash.
std::string windows_name(const activation::Target& target) {
  // std::replace turns every slash in the path into a backslash, not only the one in the two-level
  // part.
  std::string path = target.path();
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Keeps the first 16 characters and adds an ellipsis, so a 64-digit sha256 hex prints as 16 digits
// followed by "…". A shorter text is kept whole.
std::string short_digest(std::string_view digest) { return std::string(digest.substr(0, 16)) + "…"; }

// What kestrane-activate should answer: a result's status, exit code 0, or a
// refusal's code, exit code 2.
struct HelperAnswer {
  // The expected status for a result, or the expected error code for a refusal. run_helper
  // compares it with the document's status member or its error member.
  std::string_view text;
  int exit_code = 0;
};
constexpr HelperAnswer result_status(std::string_view status) { return {status, 0}; }
constexpr HelperAnswer refusal(std::string_view code) { return {code, 2}; }

// An empty text means the helper's first output line held no JSON document, so it shows as "no
// document".
std::string answer_text(std::string_view text, int exit_code) {
  return std::string(text.empty() ? "no document" : text) + ", exit code " + std::to_string(exit_code);
}

// The label is the io id, then the action's JSON name, then the frame kind's name, which only
// steps that set a frame kind have.
std::string step_label(const journal::StepRequest& request) {
  const util::JsonValue action = journal::step_action_to_value(request.action);
  std::string label = request.io_id + " " + *action.as_string();
  if (request.frame_kind) label += " " + std::string(profile::frame_kind_name(*request.frame_kind));
  return label;
}

// Drives the demo story. lay_out_package sets release_sha256_ and owner_, which the later steps
// use. start_plc sets plc_, which writes_seen reads. Every failed expectation raises unexpected_,
// which closing turns into the exit code.
class Demo {
 public:
  Demo(std::string drives_root, std::string owner, std::string activate, std::string wine, std::string relay)
      : machine_(std::move(drives_root), std::move(wine), std::move(relay)),
        built_owner_(std::move(owner)),
        activate_(std::move(activate)) {}

  // Returns 0 or 1 from closing, or the skip code when a built program is too large for a package.
  int run();

 private:
  // One owner process serving one manifest, as the supervisor drives it.
  struct Session {
    support::DemoOwner process;
    // The binding the manifest was written from, kept for messages such as the operation id.
    profile::SessionBinding binding;
    // Each session has its own Steps, so its sequence numbers start again at 1.
    Steps steps;
    // Empty until open succeeds; every execute_step carries it.
    std::string handle;
    // The counter behind request ids: the first request is r-1, the next r-2.
    std::uint64_t requests = 0;
  };

  void section(std::string_view title) { std::cout << "\n== " << title << "\n"; }
  void said(std::string_view what) { std::cout << "     " << what << "\n"; }
  // Says that `what` held, or that it was expected and did not, with what
  // came instead where that is known.
  bool expect(bool holds, std::string_view what, std::string_view came = {}) {
    if (holds) {
      std::cout << "     ok: " << what << "\n";
      return true;
    }
    std::cout << "     UNEXPECTED, expected: " << what << "\n";
    if (!came.empty()) std::cout << "                     came: " << came << "\n";
    // Counted for closing, whatever the caller then does with the false.
    ++unexpected_;
    return false;
  }
  // The closing line: the count of unexpected answers, also when the story
  // stopped at one it could not go past.
  int closing(bool story_ended, std::string_view setting);

  std::optional<Session> start_session(const profile::SessionBinding& binding);
  std::optional<util::JsonValue> request(Session& session, std::string_view method, util::JsonValue params,
                                         std::string_view shown);
  bool open(Session& session, std::string_view expected_error = {});
  std::optional<util::JsonValue> step(Session& session, const journal::StepRequest& request);
  bool shutdown(Session& session);
  std::optional<util::JsonValue> mode_run(const std::vector<std::string>& arguments, std::string_view shown);
  std::size_t writes_seen() const;

  bool lay_out_package();
  bool run_helper(std::string_view mode, HelperAnswer expected);
  void show_installation();
  bool enable_writes();
  bool start_plc();
  bool scenes();

  bool build_report();
  bool read_operation(std::size_t site_revision);
  bool story();
  bool story_under_wine();
  bool write_operation(std::string_view operation_id, std::string_view confirmation_id);
  bool killed_write(std::string_view operation_id, std::string_view confirmation_id);
  bool refused_write(std::string_view operation_id, std::string_view confirmation_id);
  bool report_pending(std::string_view operation_id, bool expected_pending);
  bool dispose(std::string_view operation_id);

  support::DemoMachine machine_;
  std::string built_owner_;
  std::string activate_;
  // Set by lay_out_package. run_helper passes it as the approved release digest, so the package
  // must be laid out first.
  std::string release_sha256_;
  // The installed owner's path on C:.
  std::string owner_;
  // Null until start_plc succeeds. writes_seen dereferences it, so the write scenes run only after
  // start_plc.
  std::unique_ptr<support::FakePlcProcess> plc_;
  int unexpected_ = 0;
};

std::optional<Demo::Session> Demo::start_session(const profile::SessionBinding& binding) {
  // The manifest goes into the supervisor folder, named after the operation id, for example
  // op-demo-read.json.
  const std::string path = std::string(support::kSupervisorFolder) + "\\" + binding.operation_id + ".json";
  if (const std::string failure = support::write_manifest_file(path, binding); !failure.empty()) {
    expect(false, failure);
    return std::nullopt;
  }
  // The binding's sha256 pins the manifest on the command line. Only its first 16 digits are
  // printed; the full digest is passed.
  const std::string pin = profile::binding_sha256(binding);
  std::cout << "  $ (as " << machine_.operator_name() << ") " << owner_ << " --manifest " << path
            << " --manifest-sha256 " << short_digest(pin) << "\n";
  const auto command = machine_.operator_command(owner_, {"--manifest", path, "--manifest-sha256", pin});
  // The command's first word is the program to spawn and the rest are its arguments, whether that
  // program is setpriv, wine or the owner itself.
  auto process = support::DemoOwner::start(command.front(), {command.begin() + 1, command.end()});
  if (!process) {
    expect(false, process.error());
    return std::nullopt;
  }
  // The handle stays empty and the request count stays 0 until open.
  return Session{std::move(*process), binding, Steps(binding), {}, 0};
}

std::optional<util::JsonValue> Demo::request(Session& session, std::string_view method, util::JsonValue params,
                                             std::string_view shown) {
  const std::string request_id = "r-" + std::to_string(++session.requests);
  std::cout << "  -> " << request_id << " " << method << " " << shown << "\n";
  // A false send means the owner no longer reads. With SIGPIPE ignored in main, this returns
  // instead of ending the demo.
  if (!session.process.send_line(support::command_line(request_id, method, std::move(params)))) {
    expect(false, "the owner reads its input");
    return std::nullopt;
  }
  const auto answer_line = session.process.next_line();
  // Repeated keys are refused. A missing line, unparsable text, or an answer carrying another
  // request id all count as no answer.
  auto answer =
      answer_line ? util::parse_json_text(util::as_bytes(*answer_line), util::RepeatedKeys::refuse) : std::nullopt;
  if (!answer || string_member(*answer, "request_id") != request_id) {
    expect(false, "one answer line to " + request_id + (answer_line ? ": " + *answer_line : std::string()));
    return std::nullopt;
  }
  return answer;
}

// Prints the answer's state and what it holds; the receipt decoded.
void show_answer(const util::JsonValue& answer) {
  // An error answer prints only its code.
  if (const util::JsonValue& error = member(answer, "error"); !error.is_null()) {
    std::cout << "  <- error " << string_member(error, "code") << "\n";
    return;
  }
  const util::JsonValue& result = member(answer, "result");
  // Prints "state" when the result has one, else the word result. The digest, the codes and the
  // handle follow only when present.
  std::cout << "  <- " << (result.find("state") ? string_member(result, "state") : std::string("result"));
  if (const util::JsonValue& receipt = member(result, "receipt"); !receipt.is_null()) {
    std::cout << " sha256 " << short_digest(string_member(receipt, "original_receipt_sha256"));
  }
  if (const std::string code = string_member(result, "error_code"); !code.empty()) std::cout << " code " << code;
  if (const std::string code = string_member(member(result, "rejection"), "code"); !code.empty()) {
    std::cout << " code " << code;
  }
  if (const std::string handle = string_member(result, "handle"); !handle.empty()) std::cout << " handle " << handle;
  std::cout << "\n";
}

std::optional<util::JsonValue> receipt_document(const util::JsonValue& result) {
  // A receipt whose hex does not decode gives no document rather than a failure.
  const auto bytes = util::decode_hex_pairs(string_member(member(result, "receipt"), "original_receipt_hex"));
  if (!bytes) return std::nullopt;
  return util::parse_json_text(*bytes, util::RepeatedKeys::refuse);
}

bool Demo::open(Session& session, std::string_view expected_error) {
  const auto answer = request(session, "open_owner", object_of({{"mode", "create_new"}}), "mode create_new");
  if (!answer) return false;
  show_answer(*answer);
  const std::string refused_with = string_member(member(*answer, "error"), "code");
  const std::string came = refused_with.empty() ? "a session opened" : "refused with " + refused_with;
  // With an expected error, the open must be refused with exactly that code, and no handle is
  // kept.
  if (!expected_error.empty()) {
    return expect(refused_with == expected_error, "the open is refused with " + std::string(expected_error), came);
  }
  session.handle = string_member(member(*answer, "result"), "handle");
  // A handle of 32 characters counts as an open session. Anything else, an error included, fails
  // and shows what came.
  return expect(session.handle.size() == 32,
                "a session is open on " + std::string(support::kPlcAddress) + ":" +
                    std::to_string(support::kDemoPlcPort) + " for " + session.binding.operation_id,
                came);
}

std::optional<util::JsonValue> Demo::step(Session& session, const journal::StepRequest& request_record) {
  auto answer = request(session, "execute_step", support::step_params(session.handle, request_record),
                        step_label(request_record));
  if (!answer) return std::nullopt;
  show_answer(*answer);
  const util::JsonValue& result = member(*answer, "result");
  const auto receipt = receipt_document(result);
  const std::string outcome = receipt ? string_member(*receipt, "outcome") : std::string();
  const std::string state = string_member(result, "state");
  // The step counts only when the answer's state is receipt and the receipt's own outcome is
  // COMPLETE. Otherwise the caller stops its scene.
  if (!expect(state == "receipt" && outcome == "COMPLETE",
              "the step ran and its receipt is journaled: outcome COMPLETE",
              "state " + (state.empty() ? std::string("none") : state) + ", outcome " +
                  (outcome.empty() ? std::string("none") : outcome))) {
    return std::nullopt;
  }
  return receipt;
}

bool Demo::shutdown(Session& session) {
  const auto answer = request(session, "shutdown_owner", object_of({}), "");
  if (!answer) return false;
  show_answer(*answer);
  // Both checks are taken before they are combined, so the owner is awaited and reaped even when
  // its answer was wrong.
  const bool answered = expect(member(member(*answer, "result"), "shutdown") == util::JsonValue(true),
                               "the owner cleans up and ends its session");
  const int exit_code = session.process.finish();
  return expect(exit_code == 0, "the owner exits with 0", "exit code " + std::to_string(exit_code)) && answered;
}

std::optional<util::JsonValue> Demo::mode_run(const std::vector<std::string>& arguments, std::string_view shown) {
  std::cout << "  $ (as " << machine_.operator_name() << ") " << owner_ << " " << shown << "\n";
  // Runs the owner to its end as the operator, with no input, unlike a session.
  const auto run = support::run_program(machine_.operator_command(owner_, arguments), support::environment_with({}));
  // Drops the output's last character, the line feed after its one result line, before parsing.
  // Empty output parses to nothing.
  auto line = run.output.empty()
                  ? std::nullopt
                  : util::parse_json_text(util::as_bytes(std::string_view(run.output).substr(0, run.output.size() - 1)),
                                          util::RepeatedKeys::refuse);
  const std::string refusal = line ? string_member(member(*line, "error"), "code") : std::string();
  // Fails on a non-zero exit, an unparsable line, or an error member; the raw output is then
  // printed.
  if (!expect(run.exit_code == 0 && line && refusal.empty(), "exit code 0 and one result line")) {
    std::cout << "     exit code " << run.exit_code << ": " << run.output;
    return std::nullopt;
  }
  return line;
}

std::size_t Demo::writes_seen() const {
  const auto record = plc_->record();
  // Counts the write_bit_M frames in the PLC's record. Without a record it reports 0.
  return record ? support::count_frames(*record, FakeFrameKind::write_bit_M) : 0;
}

bool Demo::lay_out_package() {
  section("1. A release package from the fixture signer");
  // An unreadable file reads as empty, which this check catches.
  const std::string owner = support::host_file_bytes(built_owner_);
  const std::string helper = support::host_file_bytes(activate_);
  if (!expect(!owner.empty() && !helper.empty(), "the built kestrane-owner and kestrane-activate are readable")) {
    return false;
  }
  // The owner enters the package by its bytes, and the helper by its sha256.
  auto package = support::release_package_with_inputs(support::demo_first_install_inputs(),
                                                      {owner, util::sha256_hex(util::as_bytes(helper))});
  // Only the activation tests' stand-in owner reads the plan file.
  package.files.erase(std::string(support::kStubOwnerPlan));
  if (const std::string failure = machine_.copy_package(package, helper); !failure.empty()) {
    return expect(false, failure);
  }
  for (const auto& [name, content] : package.files) {
    std::cout << "  " << support::kDemoPackageFolder << "\\" << name << "  " << content.size() << " bytes, sha256 "
              << short_digest(util::sha256_hex(util::as_bytes(content))) << "\n";
  }
  std::cout << "  " << support::kDemoHelper << "  the activation helper, " << helper.size() << " bytes\n";
  said(
      "site policy revision 1: the fake PLC's address, an empty write allowlist; its audit chain; the trust chain "
      "with a write-confirmation key and a fence-disposition key; custody receipt; root.hex; the built owner; "
      "the install verifier is a placeholder that the release pins");
  release_sha256_ = package.release_sha256;
  // The owner is installed under the binary location named by its sha256, written with backslashes
  // as on C:.
  owner_ = windows_name(activation::Target::binary(util::sha256_hex(util::as_bytes(owner))));
  std::cout << "  release digest for the administrator to approve: " << release_sha256_ << "\n";
  return true;
}

// The environment the helper runs in. A test build's helper, and the owner it
// runs for its build report, start with their clocks held, so that the report's
// time limit measures no stall of a loaded machine running the tests; the
// demo's own build has no test hooks, and its helper runs as an
// administrator's would.
std::vector<std::string> helper_environment() {
#ifdef KESTRANE_TEST_HOOKS
  // Adds the hold-clock variable, set to 1, to this process's environment.
  return support::environment_with({std::string(kestrane::platform::test_hooks::kHoldClockVariable) + "=1"});
#else
  return support::environment_with({});
#endif
}

// Runs the helper as the administrator.
bool Demo::run_helper(std::string_view mode, HelperAnswer expected) {
  // The operator SID names the account the installation serves; under wine it is wine's one user.
  const std::vector<std::string> arguments = {
      std::string(mode), "--package",      std::string(support::kDemoPackageFolder), "--root-approved-release-sha256",
      release_sha256_,   "--operator-sid", std::string(machine_.operator_sid())};
  std::cout << "  $ " << support::kDemoHelper;
  for (const std::string& argument : arguments) std::cout << " " << argument;
  std::cout << "\n";
  const auto run =
      support::run_program(machine_.administrator_command(support::kDemoHelper, arguments), helper_environment());
  std::cout << "  <- exit code " << run.exit_code << ": " << run.output;
  // Only the first output line is parsed. Without a line feed, find returns npos and the whole
  // output is parsed.
  const auto document = util::parse_json_text(
      util::as_bytes(std::string_view(run.output).substr(0, run.output.find('\n'))), util::RepeatedKeys::refuse);
  // A document with an error member is a refusal and is compared by its error; any other is
  // compared by its status. {"status":"X"} with exit code 0 matches result_status("X").
  const bool refused = document && document->find("error") != nullptr;
  const std::string answer = document ? string_member(*document, refused ? "error" : "status") : std::string();
  return expect(answer == expected.text && run.exit_code == expected.exit_code,
                "kestrane-activate answers " + answer_text(expected.text, expected.exit_code),
                answer_text(answer, run.exit_code));
}

void Demo::show_installation() {
  said("the receipts log, one event a line:");
  for (const std::string& line : machine_.receipt_lines()) std::cout << "       " << line << "\n";
  said("the marker " + windows_name(activation::Target(activation::Target::Kind::Marker)) + ":");
  std::cout << "       " << machine_.marker_text() << "\n";
}

bool Demo::enable_writes() {
  section("4. The site administrator enables writes");
  said(
      "outside the system: the administrator replaces the installed site policy with revision 2 (the write "
      "allowlist) and its audit chain extended by one record; no kestrane program does this");
  const support::SiteFiles enabled = support::demo_enabled_site_files();
  // Writes the site policy, then its audit chain. The first failure stops before the other file is
  // written.
  for (const auto& [kind, content] : {std::pair{activation::Target::Kind::Site, &enabled.policy},
                                      std::pair{activation::Target::Kind::Audit, &enabled.audit}}) {
    const std::string path = windows_name(activation::Target(kind));
    std::cout << "  replaced " << path << ": " << content->size() << " bytes, sha256 "
              << short_digest(util::sha256_hex(util::as_bytes(*content))) << "\n";
    // overwrite_installed needs the files the activation installed, and takes their Windows names.
    if (const std::string failure = machine_.overwrite_installed(path, *content); !failure.empty()) {
      return expect(false, failure);
    }
  }
  return true;
}

bool Demo::start_plc() {
  support::FakePlcScript script;
  // The PLC listens on the demo's port inside the private namespace that main entered.
  script.port = support::kDemoPlcPort;
  auto plc = support::FakePlcProcess::start(script);
  if (!plc) return expect(false, "the fake PLC starts: " + plc.error());
  plc_ = std::move(*plc);
  said("fake PLC listening on " + std::string(support::kPlcAddress) + ":" + std::to_string(support::kDemoPlcPort) +
       " inside this private network namespace");
  return true;
}

bool Demo::build_report() {
  section(std::string("3. The ") + (machine_.under_wine() ? "packaged" : "installed") +
          " owner's build report, run as the operator account (" + std::string(machine_.operator_name()) + ")");
  const auto report = mode_run({"--report-product-build"}, "--report-product-build");
  if (!report) return false;
  const std::string root = string_member(*report, "public_root_sha256");
  said("trust root " + root + " (" + std::string(kTestOnly) + ")");
  // The reported root must equal the root pinned into this build.
  return expect(root == kestrane::build_pins::kRootPublicKeySha256Hex, "the pinned root is the TEST-ONLY fixture root");
}

bool Demo::read_operation(std::size_t site_revision) {
  // Site revision 1 in the manifest matches the policy the activation installed.
  auto session = start_session(support::demo_read_manifest("op-demo-read", site_revision));
  if (!session || !open(*session)) return false;
  // The order a supervisor sends: open, the initial and CPU frames, a read of D, then close. The
  // first failed step ends the operation without shutdown, and the DemoOwner destructor then kills
  // the owner.
  for (const auto& request_record :
       {session->steps.open(), session->steps.exchange(kInitialFrame), session->steps.exchange(kCpuFrame),
        session->steps.exchange(kReadDFrame), session->steps.close()}) {
    if (!step(*session, request_record)) return false;
  }
  return shutdown(*session);
}

// Bit M5 of the readback's one data word, the last two bytes of its response.
std::optional<bool> m5_of(const util::JsonValue& receipt) {
  // Example: rx ending 20 00 gives word 0x0020 with bit 5 set, so true; 00 00 gives false; fewer
  // than two bytes gives none.
  const auto rx = util::decode_hex_pairs(string_member(receipt, "rx_hex"));
  if (!rx || rx->size() < 2) return std::nullopt;
  // The last byte is the high one: low | high << 8.
  const unsigned word = static_cast<unsigned>((*rx)[rx->size() - 2]) | static_cast<unsigned>((*rx)[rx->size() - 1])
                                                                           << 8;
  return (word >> 5U & 1U) != 0;
}

bool Demo::write_operation(std::string_view operation_id, std::string_view confirmation_id) {
  // The manifest carries the confirmation id and the current time, read through the clock seam.
  auto session = start_session(support::demo_write_manifest(operation_id, confirmation_id, now_unix()));
  if (!session || !open(*session)) return false;
  // Counted before the steps, so only this operation's writes are compared.
  const std::size_t writes_before = writes_seen();
  for (const auto& request_record :
       {session->steps.open(), session->steps.exchange(kInitialFrame), session->steps.exchange(kCpuFrame)}) {
    if (!step(*session, request_record)) return false;
  }
  if (!step(*session, session->steps.exchange(kWriteM5Frame))) return false;
  const auto readback = step(*session, session->steps.exchange(kReadMFrame));
  if (!readback) return false;
  const auto m5 = m5_of(*readback);
  said("readback of M0-M15: M5 is " + std::string(m5 && *m5 ? "1" : "not 1"));
  // A failure here is counted, but the operation still goes on to close and shut down.
  expect(m5 && *m5, "the readback shows the confirmed write M5 = 1");
  if (!step(*session, session->steps.close())) return false;
  // Exactly one write frame more at the PLC than before.
  expect(writes_seen() == writes_before + 1, "the PLC received the write exactly once");
  return shutdown(*session);
}

bool Demo::killed_write(std::string_view operation_id, std::string_view confirmation_id) {
  auto session = start_session(support::demo_write_manifest(operation_id, confirmation_id, now_unix()));
  if (!session || !open(*session)) return false;
  const std::size_t writes_before = writes_seen();
  for (const auto& request_record : {session->steps.open(), session->steps.exchange(kInitialFrame),
                                     session->steps.exchange(kCpuFrame), session->steps.exchange(kWriteM5Frame)}) {
    if (!step(*session, request_record)) return false;
  }
  // Killed after the write step returned its receipt and before close, so the write stays
  // unresolved. The refused write and the pending report that follow depend on this.
  session->process.kill_now();
  said("the owner process is killed (SIGKILL) after its write left for the PLC, before the close step");
  return expect(writes_seen() == writes_before + 1, "the PLC received the write once; nobody knows it settled");
}

bool Demo::refused_write(std::string_view operation_id, std::string_view confirmation_id) {
  auto session = start_session(support::demo_write_manifest(operation_id, confirmation_id, now_unix()));
  if (!session) return false;
  const std::size_t writes_before = writes_seen();
  // This open must be refused by the fence that the killed write left.
  const bool refused = open(*session, "NATIVE_UNRESOLVED_WRITE_FENCE");
  said("no write starts on this machine while another one is unresolved");
  // The three results are all taken before they are combined, so each prints its line.
  const bool ended = shutdown(*session);
  return expect(writes_seen() == writes_before, "nothing reached the PLC") && refused && ended;
}

bool Demo::report_pending(std::string_view operation_id, bool expected_pending) {
  const auto line = mode_run({"--report-local-state"}, "--report-local-state");
  if (!line) return false;
  // Reads result.native_recovery. Absent members read as null, so the loop then sees no entries.
  const util::JsonValue& recovery = member(member(*line, "result"), "native_recovery");
  std::cout << "  <- native_recovery: unresolved_write_count " << text_of(member(recovery, "unresolved_write_count"))
            << ", pending_writes";
  bool named = false;
  if (const util::JsonArray* pending = member(recovery, "pending_writes").as_array(); pending != nullptr) {
    for (const util::JsonValue& entry : *pending) {
      const std::string pending_operation = string_member(entry, "operation_id");
      // Every entry is printed; named becomes true when any entry carries the operation id.
      named = named || pending_operation == operation_id;
      std::cout << " [" << pending_operation << " on " << string_member(entry, "endpoint_ipv4") << ", journal "
                << string_member(entry, "journal_dir") << "]";
    }
  }
  std::cout << "\n";
  return expect(
      named == expected_pending,
      std::string(operation_id) + (expected_pending ? " is reported as a pending write" : " is no longer pending"));
}

bool Demo::dispose(std::string_view operation_id) {
  // A fence disposition for operation_id, signed for the current time and passed as hex.
  const std::string hex =
      support::demo_disposition_hex(operation_id, "3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f8a9b0c", now_unix());
  const auto line = mode_run({"--apply-disposition-hex", hex}, "--apply-disposition-hex " + short_digest(hex));
  if (!line) return false;
  const util::JsonValue& result = member(*line, "result");
  std::cout << "  <- state " << string_member(result, "state") << ", cleared_pending_write "
            << text_of(member(result, "cleared_pending_write")) << ", fence_reason_retained "
            << string_member(result, "fence_reason_retained") << ", envelope sha256 "
            << short_digest(string_member(result, "envelope_sha256")) << "\n";
  said("an operator's signed fence disposition clears " + std::string(operation_id));
  const std::string state = string_member(result, "state");
  return expect(state == "cleared", "the disposition is applied: state cleared",
                "state " + (state.empty() ? std::string("none") : state));
}

bool Demo::scenes() {
  section("5. A confirmed single_write: M5 = 1, then read back");
  // The scenes depend on this order. The killed write leaves the fence that refuses the third
  // write, the report shows the write pending, the disposition clears it, and only then is a
  // fourth write admitted.
  write_operation("op-demo-write-1", "5b0c2f3e-8d4a-4c1b-9e2f-7a6d5c4b3a01");
  section("5. A write whose owner is killed after the write left for the PLC");
  killed_write("op-demo-write-2", "5b0c2f3e-8d4a-4c1b-9e2f-7a6d5c4b3a02");
  section("5. The next write on the machine is refused as unresolved");
  refused_write("op-demo-write-3", "5b0c2f3e-8d4a-4c1b-9e2f-7a6d5c4b3a03");
  section("5. The local-state report shows the pending write");
  report_pending("op-demo-write-2", true);
  section("5. A fence disposition is applied");
  // The second report runs only when the disposition was applied.
  dispose("op-demo-write-2") && report_pending("op-demo-write-2", false);
  section("5. A new write is admitted");
  // Only the last write decides the return; the earlier scenes count through unexpected_.
  return write_operation("op-demo-write-4", "5b0c2f3e-8d4a-4c1b-9e2f-7a6d5c4b3a04");
}

// The story as far as wine lets the Windows programs go. Wine reports the
// owner of every file as its one user account (or as the anonymous logon for
// files of another host user) and keeps no security descriptor given at
// creation beyond the handle that made the object, so no folder can read as
// owned by Administrators or the local system, as the installed tree must.
// False when it stopped before its end.
bool Demo::story_under_wine() {
  section("2. kestrane-activate under wine, run by the administrator");
  // Verification is expected to succeed under wine, and activation to be refused.
  run_helper("--verify-only", result_status("READY_FOR_REVIEW_NO_CHANGE"));
  said("the whole package verified under wine, the packaged owner's build report included");
  run_helper("--activate", refusal("SITE_ACL_OWNER_NOT_ADMINISTRATORS"));
  said(
      "wine stops the installation at the check of the first folder it made: wine reports its own user as the "
      "owner of every file, never Administrators; on Windows this step installs");
  // The supervisor folder holds the manifests that start_session writes.
  if (const std::string failure = support::make_supervisor_folder(); !failure.empty()) return expect(false, failure);
  if (!start_plc()) return false;
  // Nothing was installed: the owner runs from the package.
  owner_ = std::string(support::kDemoPackageFolder) + "\\" + std::string(activation::kOwnerMember.name);
  build_report();
  section("3. A read_refresh session of the owner under wine");
  auto session = start_session(support::demo_read_manifest("op-wine-read", 1));
  // The owner must refuse the open for the same ACL owner reason as the helper.
  if (!session || !open(*session, "SITE_ACL_OWNER_NOT_ADMINISTRATORS")) return false;
  said(
      "the owner reads its manifest and speaks its protocol under wine, and refuses the data root for the same "
      "reason: under wine no folder reads as owned by Administrators");
  shutdown(*session);
  const auto record = plc_->record();
  // No connection at all may have reached the PLC.
  expect(record && record->connections.empty(), "nothing reached the PLC");
  // True means the story reached its end; failed expectations still count through unexpected_.
  return true;
}

// The whole story on the emulated machine; false when it stopped before its end.
bool Demo::story() {
  section("2. kestrane-activate, run by the administrator");
  run_helper("--verify-only", result_status("READY_FOR_REVIEW_NO_CHANGE"));
  // Checks that verify-only created neither the machine root nor the program root.
  expect(!std::filesystem::exists(machine_.host(activation::kMachineRoot)) &&
             !std::filesystem::exists(machine_.host(activation::kProgramRoot)),
         "the package is ready for review and nothing was created");
  // Without an installation nothing that follows can run, so a failed activation ends the story.
  if (!run_helper("--activate", result_status("READONLY_PREREQUISITES_INSTALLED"))) return false;
  show_installation();
  // A second verify on the fresh installation must find it and change nothing.
  run_helper("--verify-only", result_status("EXISTING_VERIFIED_NO_CHANGE"));
  said("the installation is this release's; nothing changed");
  if (const std::string failure = support::make_supervisor_folder(); !failure.empty()) return expect(false, failure);
  if (!start_plc()) return false;

  build_report();
  section("3. A read_refresh operation under site policy revision 1: D0-D2 read from the PLC");
  read_operation(1);
  section("3. kestrane-activate --verify-only with the operator's native state");
  run_helper("--verify-only", result_status("EXISTING_VERIFIED_NO_CHANGE"));
  said("the operator's journals under native are the operator's: the installation still verifies");

  // Writes need revision 2 of the site policy. When replacing it fails, the write scenes are
  // skipped and the story goes on to its end.
  if (enable_writes()) scenes();

  section("6. kestrane-activate --verify-only at the end");
  // After the administrator's change, the last verify is expected to refuse.
  run_helper("--verify-only", refusal("GUARDED_FILE_TYPE_LINK_OR_BOUND"));
  said(
      "the installed site policy is now the administrator's revision 2, longer than this release's revision 1, "
      "which bounds its read: the helper refuses to call the installation this release's and repairs nothing "
      "(nor could a release carry revision 2: a first install must allow no write); the operator's native state "
      "verified in step 3");
  return true;
}

int Demo::closing(bool story_ended, std::string_view setting) {
  // Stops the PLC when one was started; the result of stop is not used.
  if (plc_) static_cast<void>(plc_->stop());
  std::cout << "\n";
  // Returns 0 only when the story ended and no expectation failed.
  if (story_ended && unexpected_ == 0) {
    std::cout << "every answer was the expected one" << setting << "\n";
    return 0;
  }
  std::cout << "UNEXPECTED answers: " << unexpected_ << (story_ended ? "" : "; the demo stopped at the last of them")
            << "\n";
  return 1;
}

int Demo::run() {
  std::cout << "kestrane demo, trust root " << kestrane::build_pins::kRootPublicKeySha256Hex << " (" << kTestOnly
            << ")\n";
  if (const std::string failure = machine_.make_system_folders(); !failure.empty()) {
    expect(false, failure);
    return closing(false, "");
  }
  if (machine_.under_wine()) {
    said("the Windows programs under wine: drive C: is wine's, with nothing of kestrane on it");
  } else {
    // test -x, run as nobody, checks that the operator account can search the drives root.
    const auto reach = support::run_program(support::as_operator("/usr/bin/test", {"-x", machine_.drives_root()}),
                                            support::environment_with({}));
    if (!expect(reach.exit_code == 0, "the operator account (nobody) can reach the drives root " +
                                          machine_.drives_root() + ": every folder above it is traversable")) {
      return closing(false, "");
    }
    said("an emulated Windows machine: drive C: holds ProgramData and Program Files, nothing of the system");
  }
  std::error_code unread;
  // file_size with an error code returns the largest value on failure, so `!unread` keeps an
  // unreadable file from counting as too large. A program that is too large skips the demo.
  if (std::filesystem::file_size(built_owner_, unread) > activation::kOwnerMember.bound && !unread) {
    said("this build's owner program exceeds what a release package may carry, even stripped (a sanitizer build)");
    return support::kSkipExitCode;
  }
  // unread is reused, which works because file_size clears it on success.
  if (std::filesystem::file_size(activate_, unread) > activation::kHelperProgramBound && !unread) {
    said("this build's kestrane-activate exceeds what the helper reads of its own file (a sanitizer build)");
    return support::kSkipExitCode;
  }
  // The package must be laid out before either story, because it sets the release digest and the
  // owner's path.
  if (!lay_out_package()) return closing(false, "");
  if (machine_.under_wine()) return closing(story_under_wine(), " under wine");
  return closing(story(), "");
}

}  // namespace

int main(int argc, char** argv) {
  // Three arguments, or five with WINE and RELAY, which always come together.
  if (argc != 4 && argc != 6) {
    std::cerr << "usage: kestrane_demo DRIVES_ROOT OWNER_PROGRAM ACTIVATE_PROGRAM [WINE RELAY]\n";
    return 2;
  }
  // An owner that has ended must not end the demo with it.
  ::signal(SIGPIPE, SIG_IGN);
  // Every output is flushed at once, so the story keeps its order with the children's output and
  // stays printed up to its last line if the demo ends early.
  std::cout << std::unitbuf;
  if (const auto failure = support::enter_private_network()) {
    std::cout << "no private network: " << *failure << "\n";
    // Returns the skip code when the verdict for the CI variable is skip, and 1 otherwise.
    return support::missing_network_verdict(std::getenv("CI")) == support::MissingNetwork::skip ? support::kSkipExitCode
                                                                                                : 1;
  }
  return Demo(argv[1], argv[2], argv[3], argc == 6 ? argv[4] : "", argc == 6 ? argv[5] : "").run();
}

// The owner program's local-state report and fence disposition modes, run as
// the activation helper and an operator run them: a child process on the
// test's private drive, its one output line read back as a document.

#include "bin/local_state_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "owner_program.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "profile/profile_pins.h"
#include "settlement/write_settlement.h"
#include "support/fake_plc/native_peer.h"
#include "support/machines/data_root.h"
#include "support/machines/disposition_machine.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"
#include "support/tools/spawned_program.h"
#include "util/hex.h"
#include "util/json_parse.h"
#include "util/json_writer.h"

namespace kestrane::bin {
namespace {

using test_support::code_of;
using test_support::kDisposedOperation;

// Every response line must carry this schema; run_mode checks it on each run.
constexpr std::string_view kResponseSchema = "kestrane-owner-process/2";

util::JsonValue parsed(std::string_view text) {
  // Repeated keys are refused. On failure the test is marked failed and an empty value is
  // returned, so later comparisons fail instead of dereferencing nothing.
  auto value = util::parse_json_text(util::as_bytes(text), util::RepeatedKeys::refuse);
  if (!value) ADD_FAILURE() << "not JSON: " << text;
  return value ? std::move(*value) : util::JsonValue();
}

// Serialized text, used only in failure messages.
std::string text_of(const util::JsonValue& value) {
  const util::Bytes bytes = util::serialize_json_value_bytes(value);
  return std::string(bytes.begin(), bytes.end());
}

// What one run of the program printed: exactly one line, a response to `request_id`.
struct ModeRun {
  int exit_code = -1;
  util::JsonValue line;

  const util::JsonValue& member(std::string_view key) const {
    // A function-local static, so a missing key still yields a reference that outlives the call.
    static const util::JsonValue none;
    const util::JsonValue* value = line.find(key);
    return value ? *value : none;
  }
  const util::JsonValue& result() const { return member("result"); }
  const util::JsonValue& result_member(std::string_view key) const {
    static const util::JsonValue none;
    const util::JsonValue* value = result().find(key);
    return value ? *value : none;
  }
  // Empty when there is no error member or its code is not a string.
  std::string error_code() const {
    const util::JsonValue* code = member("error").find("code");
    return code && code->as_string() ? *code->as_string() : std::string();
  }
};

ModeRun run_mode(const std::vector<std::string>& arguments, std::string_view request_id) {
  const test_support::ProgramRun run =
      test_support::run_program(testing::owner_command(arguments), test_support::environment_with({}));
  ModeRun mode{run.exit_code, {}};
  // Exactly one line: not empty, ending in a line feed, and that feed the first one; "a\nb\n" has
  // its first feed at 1, not 3, and is refused with `line` left empty.
  if (run.output.empty() || run.output.back() != '\n' || run.output.find('\n') != run.output.size() - 1) {
    ADD_FAILURE() << "not one line: " << run.output;
    return mode;
  }
  // Parsed without its trailing line feed.
  mode.line = parsed(std::string_view(run.output).substr(0, run.output.size() - 1));
  EXPECT_EQ(mode.member("schema"), util::JsonValue(kResponseSchema));
  EXPECT_EQ(mode.member("request_id"), util::JsonValue(request_id));
  return mode;
}

ModeRun report() { return run_mode({"--report-local-state"}, "local-state"); }
ModeRun apply(const test_support::DispositionIssue& issue) {
  // The envelope goes in as hex, and its response must carry the request id "disposition".
  return run_mode({"--apply-disposition-hex", test_support::disposition_envelope_hex(issue)}, "disposition");
}

std::int64_t wall_clock_ms() { return platform::system_time_unix_ms(); }

class OwnerLocalStateModes : public test_support::PrivateDrivesTest {
 protected:
  // Records a write-may for the operation's binding under the fixture journal id; while a write is
  // unresolved this returns NATIVE_UNRESOLVED_WRITE_FENCE.
  util::Result<void> register_write(const localstate::LocalContext& context,
                                    const test_support::FixtureOperation& operation) const {
    const profile::SessionBinding binding = operation.binding();
    return settlement::record_write_may(context, binding, profile::binding_sha256(binding),
                                        std::string(test_support::kFixtureJournalId), wall_clock_ms());
  }
};

TEST_F(OwnerLocalStateModes, AFreshMachineIsReportedFromItsInstalledFilesAndNothingIsCreated) {
  const test_support::DataRoot root;
  const ModeRun run = report();
  EXPECT_EQ(run.exit_code, 0);
  // A fresh machine's whole report: ledger head at seq 0, native recovery fields null with the
  // write registry absent, and the digests of the profile, site policy revision 1 and the loaded
  // trust policy.
  const std::string expected =
      R"({"control_eligible":false,"flavour":"product","ledger_head":{"head":")" + std::string(64, '0') +
      R"(","seq":0},"native_recovery":{"dispositions_head":null,"pending_writes":null,)"
      R"("unresolved_write_count":null,"write_registry":"absent"},"physical_plc_verified":false,)"
      R"("profile":{"family":"kestrane-mx-profile","sha256":")" +
      std::string(profile::EXPECTED_PROFILE_SHA256) +
      R"(","version":1},"schema":"kestrane-owner-local-state/1","site_policy":{"revision":1,"sha256":")" +
      util::sha256_hex(util::as_bytes(test_support::site_files(1).policy)) +
      R"(","writes_enabled":true},"trust_policy":{"installed_seq":1,"seq":1,"sha256":")" +
      root.load_policies().trust.chain.policy.policy_sha256 +
      R"(","update_lines_applied":0,"updates_sha256":null},"trust_update_last_rejection":null})";
  EXPECT_EQ(run.result(), parsed(expected)) << text_of(run.result());
  // An empty native directory shows that the report created nothing.
  const auto native = platform::list_directory(root.context().native);
  ASSERT_TRUE(native);
  EXPECT_TRUE(native->empty()) << "the report creates nothing";
}

TEST_F(OwnerLocalStateModes, AfterOperationsTheReportShowsTheLedgerAndTheUnresolvedWriteAndALockedLogIsOnePart) {
  const std::int64_t now = wall_clock_ms();
  const test_support::DispositionMachine machine(now);
  // Advances the ledger so the report shows seq 2.
  machine.root().consume(1, 2, static_cast<std::uint64_t>(now), now);
  // One write is left with only its may journal, giving an unresolved count of 1.
  machine.leave_write(kDisposedOperation, test_support::JournalShape::may_only);

  const ModeRun run = report();
  EXPECT_EQ(run.exit_code, 0);
  // The child's result must equal local_state_report run here for the same context and time.
  EXPECT_EQ(run.result(), *local_state_report(machine.context(), now)) << "the library's document, printed whole";
  EXPECT_EQ(run.result_member("ledger_head").find("seq")->as_u64(), 2u);
  const util::JsonValue& recovery = run.result_member("native_recovery");
  EXPECT_EQ(*recovery.find("unresolved_write_count"), util::JsonValue(1u));
  EXPECT_EQ(*recovery.find("pending_writes")->as_array()->at(0).find("journal_dir"),
            util::JsonValue(localstate::short_digest_id(kDisposedOperation.operation_id)));

  // While `held` keeps the native ledger open in this process, the child's ledger read finds the
  // lock taken.
  auto held = localstate::open_native_ledger(machine.context(), chained_log::TailPolicy::refuse);
  ASSERT_TRUE(held) << code_of(held);
  const ModeRun locked = report();
  EXPECT_EQ(locked.exit_code, 0);
  EXPECT_EQ(locked.result_member("ledger_head"), parsed(R"({"error":"MACHINE_LOCK_BUSY"})"));
  // Putting the earlier ledger_head back into the locked result must give the earlier result, so
  // only that member changed.
  util::JsonValue rest = locked.result();
  rest.as_object()->insert_or_assign("ledger_head", run.result_member("ledger_head"));
  EXPECT_EQ(rest, run.result()) << "every other part as before";
}

TEST_F(OwnerLocalStateModes, ADispositionClearsTheUnresolvedWriteOnceAndWritesResume) {
  const std::int64_t now = wall_clock_ms();
  const test_support::DispositionMachine machine(now);
  machine.leave_write(kDisposedOperation, test_support::JournalShape::may_only);
  const test_support::FixtureOperation next{"op-next", 504};
  // Before the disposition, the unresolved write fences any new write.
  EXPECT_EQ(code_of(register_write(machine.context(), next)), "NATIVE_UNRESOLVED_WRITE_FENCE");

  const test_support::DispositionIssue issue = test_support::disposition_issued_around(now);
  const ModeRun applied = apply(issue);
  ASSERT_EQ(applied.exit_code, 0) << text_of(applied.line);
  EXPECT_EQ(applied.result_member("cleared_pending_write"), util::JsonValue(true));
  EXPECT_EQ(applied.result_member("resumed_after_interruption"), util::JsonValue(false));
  EXPECT_EQ(applied.result_member("dispositions_ledger_seq"), util::JsonValue(1u));
  EXPECT_EQ(applied.result_member("envelope_sha256"),
            util::JsonValue(util::sha256_hex(util::as_bytes(test_support::disposition_envelope(issue)))));
  // The applied result has exactly 15 members.
  EXPECT_EQ(applied.result().as_object()->size(), 15u);

  const ModeRun reported = report();
  const util::JsonValue& recovery = reported.result_member("native_recovery");
  EXPECT_EQ(*recovery.find("unresolved_write_count"), util::JsonValue(0u));
  EXPECT_EQ(recovery.find("dispositions_head")->find("seq")->as_u64(), 1u);
  EXPECT_EQ(code_of(register_write(machine.context(), next)), "OK") << "writes resume on the machine";

  // The same issue applied a second time is refused with exit code 2.
  const ModeRun again = apply(issue);
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_EQ(again.error_code(), "DISPOSITION_ALREADY_CONSUMED");
}

TEST_F(OwnerLocalStateModes, ADispositionForAnOperationWhoseSessionRunsIsRefusedOnItsOwnLine) {
  const std::int64_t now = wall_clock_ms();
  const test_support::DispositionMachine machine(now);
  machine.leave_write(kDisposedOperation, test_support::JournalShape::may_only);
  // While the operation's endpoint address and port are held, the disposition is refused as live.
  auto session = test_support::hold_endpoint(kDisposedOperation.binding().endpoint.ipv4, kDisposedOperation.port);
  ASSERT_TRUE(session);
  const ModeRun refused = apply(test_support::disposition_issued_around(now));
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.error_code(), "DISPOSITION_OPERATION_LIVE");
}

}  // namespace
}  // namespace kestrane::bin

/*
 * Tests the receipt log. Event builders make the five kinds of line, and check_receipt_log judges
 * a whole log's bytes against an execution id and the plan. append_receipt_event adds one
 * canonical line to a receipt that already exists as a plain file. A line is the event's canonical
 * JSON plus a line feed. Only the first line is bound to the run; later lines need only be
 * canonical and of a known kind. The fixture makes the machine and receipts folders and an empty
 * receipt through the protected creates before any append. The sweeps check that a failed or cut
 * append leaves only a prefix of its line.
 */
#include "activation/receipts_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "activation/codes.h"
#include "activation/installation_event.h"
#include "activation/protected_objects.h"
#include "installed_tree.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"
#include "support/sweeps/crash_sweep.h"
#include "support/sweeps/fault_sweep.h"
#include "util/canonical_json.h"

namespace kestrane::activation {
namespace {

using test_support::code_of;
namespace hooks = platform::test_hooks;

// Every log line is the event's canonical JSON followed by one line feed, so tests build logs by
// joining these strings.
std::string line_of(const util::JsonValue& event) {
  const auto bytes = util::serialize_canonical_json(event).value();
  return std::string(bytes.begin(), bytes.end()) + "\n";
}

// The begin line of `plan`'s run with one member changed.
std::string begin_with(const ActivationPlan& plan, std::string_view key, util::JsonValue value) {
  // Replaces or adds one member of the run's begin event. For example, begin_with(plan, "schema",
  // nullptr) yields a begin line whose schema is null.
  util::JsonValue begin = activation_begin_event(plan);
  begin.as_object()->insert_or_assign(std::string(key), std::move(value));
  return line_of(begin);
}

TEST(ReceiptLogCheck, HoldsEveryLineCanonicalKnownAndTheFirstBoundToTheRun) {
  const ActivationPlan plan = test_tree::sample_plan();
  const std::string id = plan.execution_id;
  const std::string begin = line_of(activation_begin_event(plan));
  const std::string folder = line_of(directory_created_event(Target(Target::Kind::SiteDir)));
  const std::string installed = line_of(prerequisites_installed_event());
  // A 65,536-byte error text; with the line's other members, the serialized line is longer than
  // 65,536 bytes.
  const std::string long_line = line_of(interrupted_event(std::string(65536, 'E')));
  struct Case {
    const char* what;
    std::string log;
    std::string id;
    std::string_view expected;
  };
  // The outcomes show the checks. A missing final line feed, an empty log, or an id that is upper
  // case or one short gives TRUNCATED_PRESERVE. Blank lines, CR LF, reordered members or extra
  // spaces give NOT_CANONICAL. A repeated begin line and a begin line with any schema still pass.
  const std::vector<Case> cases = {
      {"a completed install", begin + folder + installed, id, "OK"},
      {"a log cut after its first line", begin, id, "OK"},
      {"a second begin line", begin + folder + begin, id, "OK"},
      {"a begin line without its schema", begin_with(plan, "schema", nullptr), id, "OK"},
      {"a begin line of another schema", begin_with(plan, "schema", "other/1"), id, "OK"},
      {"kinds after the first in any order", begin + installed + line_of(interrupted_event("X")) + folder, id, "OK"},
      {"an id in upper case", begin, "0123456789ABCDEF0123456789ABCDEF", "EXISTING_RECEIPT_TRUNCATED_PRESERVE"},
      {"an id one short", begin, id.substr(1), "EXISTING_RECEIPT_TRUNCATED_PRESERVE"},
      {"an empty log", "", id, "EXISTING_RECEIPT_TRUNCATED_PRESERVE"},
      {"a last line without its line feed", begin + folder.substr(0, folder.size() - 1), id,
       "EXISTING_RECEIPT_TRUNCATED_PRESERVE"},
      {"a log cut inside a line", begin + folder.substr(0, 10), id, "EXISTING_RECEIPT_TRUNCATED_PRESERVE"},
      {"a lone line feed", "\n", id, "EXISTING_RECEIPT_NOT_CANONICAL"},
      {"a blank line", begin + "\n" + installed, id, "EXISTING_RECEIPT_NOT_CANONICAL"},
      {"a line ended by CR LF", begin.substr(0, begin.size() - 1) + "\r\n", id, "EXISTING_RECEIPT_NOT_CANONICAL"},
      {"members out of order", begin + "{\"target\":\"SiteDir\",\"event\":\"directory_created\"}\n", id,
       "EXISTING_RECEIPT_NOT_CANONICAL"},
      {"a space after a colon", begin + "{\"event\": \"directory_created\",\"target\":\"SiteDir\"}\n", id,
       "EXISTING_RECEIPT_NOT_CANONICAL"},
      {"a line longer than 65,536 bytes", begin + long_line, id, "EXISTING_RECEIPT_NOT_CANONICAL"},
      {"an unknown kind", begin + "{\"event\":\"directory_removed\"}\n", id, "EXISTING_RECEIPT_EVENT"},
      {"a kind that is not a string", begin + "{\"event\":1}\n", id, "EXISTING_RECEIPT_EVENT"},
      {"a line without a kind", begin + "{\"target\":\"SiteDir\"}\n", id, "EXISTING_RECEIPT_EVENT"},
      {"a line that is not an object", begin + "[\"activation_begin\"]\n", id, "EXISTING_RECEIPT_EVENT"},
      {"a first line of another kind", folder + begin, id, "EXISTING_RECEIPT_BINDING"},
      {"a begin line of another run", begin, "ffffffffffffffffffffffffffffffff", "EXISTING_RECEIPT_BINDING"},
      {"a begin line of another release", begin_with(plan, "release_sha256", std::string(64, 'e')), id,
       "EXISTING_RECEIPT_BINDING"},
      {"a begin line of another root", begin_with(plan, "root_sha256", std::string(64, 'e')), id,
       "EXISTING_RECEIPT_BINDING"},
      {"a begin line of another operator", begin_with(plan, "operator_sid", "S-1-5-21-1-2-3-1001"), id,
       "EXISTING_RECEIPT_BINDING"},
      {"a begin line whose operator is not a string", begin_with(plan, "operator_sid", 1000), id,
       "EXISTING_RECEIPT_BINDING"},
  };
  for (const auto& c : cases) {
    // Each case checks the whole log against its own id and the one sample plan.
    EXPECT_EQ(code_of(check_receipt_log(util::as_bytes(c.log), c.id, plan)), c.expected) << c.what;
  }
}

TEST(ReceiptEvents, TheFiveKindsCarryExactlyTheirMembers) {
  const ActivationPlan plan = test_tree::sample_plan();
  // Members appear in canonical order, with "PLC_requests" before "event", and the begin line
  // carries the plan's id, digests and operator SID.
  EXPECT_EQ(line_of(activation_begin_event(plan)),
            "{\"PLC_requests\":0,\"event\":\"activation_begin\",\"execution_id\":\"" + plan.execution_id +
                "\",\"native_state_preserved\":true,\"operator_sid\":\"S-1-5-21-1-2-3-1000\",\"release_sha256\":\"" +
                plan.release_sha256 + "\",\"root_sha256\":\"" + plan.root_sha256 +
                "\",\"schema\":\"native-build08-installation-event/1\"}\n");
  EXPECT_EQ(line_of(directory_created_event(Target::version("ab"))),
            "{\"event\":\"directory_created\",\"target\":{\"Version\":\"ab\"}}\n");
  EXPECT_EQ(line_of(file_committed_event(Target(Target::Kind::Site), "cd")),
            "{\"event\":\"file_committed_create_new\",\"sha256\":\"cd\",\"target\":\"Site\"}\n");
  EXPECT_EQ(line_of(prerequisites_installed_event()),
            "{\"PLC_requests\":0,\"event\":\"read_only_prerequisites_installed\",\"native_state_preserved\":true}\n");
  EXPECT_EQ(line_of(interrupted_event("ACTIVATION_WRITE")),
            "{\"PLC_requests\":0,\"error\":\"ACTIVATION_WRITE\",\"event\":\"interrupted_preserve_no_rollback\","
            "\"native_state_preserved\":true}\n");
}

// A machine root and receipts folder as an install makes them, with the
// run's log created empty.
void make_receipts_folder(InstallContext& context) {
  // C:\ProgramData is made by hand before the two protected folders, which are created in order:
  // machine first, then receipts, both with the read-only mask.
  test_support::make_folder("C:\\ProgramData");
  ASSERT_EQ(code_of(create_protected_directory_at(context, Target(Target::Kind::Machine), false)), "OK");
  ASSERT_EQ(code_of(create_protected_directory_at(context, Target(Target::Kind::Receipts), false)), "OK");
}

class ReceiptAppend : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    make_receipts_folder(context);
    // The run's receipt exists, empty and read-only for the operator, before any test appends to
    // it.
    ASSERT_EQ(code_of(create_protected_file_at(context, receipt, {}, false)), "OK");
  }

  const ActivationPlan plan = test_tree::sample_plan();
  InstallContext context = test_tree::context_of(plan);
  const Target receipt = Target::receipt(plan.execution_id);
};

TEST_F(ReceiptAppend, AddsOneCanonicalLineAfterTheOthers) {
  ASSERT_EQ(code_of(append_receipt_event(context, receipt, activation_begin_event(plan))), "OK");
  // A second append goes after the first, never over it.
  ASSERT_EQ(code_of(append_receipt_event(context, receipt, interrupted_event("ACTIVATION_WRITE"))), "OK");
  const std::string log = test_support::read_text(receipt.path());
  EXPECT_EQ(log, line_of(activation_begin_event(plan)) + line_of(interrupted_event("ACTIVATION_WRITE")));
  // The log built by appends passes the same whole-log check that validates an existing receipt.
  EXPECT_EQ(code_of(check_receipt_log(util::as_bytes(log), plan.execution_id, plan)), "OK");
}

TEST_F(ReceiptAppend, RefusesALogThatIsNotOnePlainFile) {
  // POSIX link() on the host file gives the receipt a second name. The append then refuses it with
  // ACTIVATION_RECEIPT_TYPE rather than writing through either name.
  const std::string host_log = hooks::host_path_of(receipt.path()).value();
  ASSERT_EQ(::link(host_log.c_str(), (host_log + ".second").c_str()), 0);
  EXPECT_EQ(code_of(append_receipt_event(context, receipt, prerequisites_installed_event())),
            codes::ACTIVATION_RECEIPT_TYPE);

  // A folder at a receipt name is refused with the same type code.
  const Target folder = Target::receipt(std::string(32, 'f'));
  ASSERT_EQ(code_of(create_protected_directory_at(context, folder, false)), "OK");
  EXPECT_EQ(code_of(append_receipt_event(context, folder, prerequisites_installed_event())),
            codes::ACTIVATION_RECEIPT_TYPE);

  // A receipt name that was never created fails at open, and the append does not create it.
  EXPECT_EQ(
      code_of(append_receipt_event(context, Target::receipt(std::string(32, 'e')), prerequisites_installed_event())),
      codes::ACTIVATION_RECEIPT_OPEN);
  // Nothing was written to the log or created.
  EXPECT_EQ(test_support::read_text(receipt.path()), "");
  EXPECT_FALSE(test_support::path_exists(Target::receipt(std::string(32, 'e')).path()));
}

// Whatever single call fails, or wherever the power is cut, the log holds a
// prefix of the line, perhaps followed by zeros: all of it when the append
// was acknowledged, and never a line that a later check would take for
// complete when it was not.
class ReceiptAppendSweep : public ::testing::Test {
 protected:
  static void setup() {
    // Each run rebuilds the same drive state: folders and an empty receipt for the sample plan's
    // id.
    const ActivationPlan plan = test_tree::sample_plan();
    InstallContext context = test_tree::context_of(plan);
    make_receipts_folder(context);
    ASSERT_EQ(code_of(create_protected_file_at(context, Target::receipt(plan.execution_id), {}, false)), "OK");
  }

  void act() {
    const ActivationPlan plan = test_tree::sample_plan();
    // Appends the begin line to the empty receipt; acknowledged records whether the call reported
    // success.
    acknowledged = append_receipt_event(test_tree::context_of(plan), Target::receipt(plan.execution_id),
                                        activation_begin_event(plan))
                       .ok();
  }

  void expect_sound_log() const {
    const ActivationPlan plan = test_tree::sample_plan();
    const std::string line = line_of(activation_begin_event(plan));
    const std::string log = test_support::read_text(Target::receipt(plan.execution_id).path());
    // A power cut may keep the length of bytes that never reached the disk, which read as zeros.
    const std::string written = log.substr(0, log.find_last_not_of('\0') + 1);
    // Whatever was written, once trailing zeros are set aside, must be a prefix of the one line.
    EXPECT_EQ(line.substr(0, written.size()), written);
    // The log is never longer than the one line, even with its zero padding.
    EXPECT_LE(log.size(), line.size());
    if (acknowledged) {
      EXPECT_EQ(log, line);
    }
    const bool passes = check_receipt_log(util::as_bytes(log), plan.execution_id, plan).ok();
    // The check passes exactly when the full line is present, so no prefix or zero-padded
    // remainder ever passes.
    EXPECT_EQ(passes, log == line);
  }

  // Set by act and read by expect_sound_log after the same run.
  bool acknowledged = false;
};

TEST_F(ReceiptAppendSweep, EveryFailedCallIsReportedOrHarmless) {
  const test_support::FaultScenario scenario{setup, [&] { act(); },
                                             [&](const test_support::FaultPoint* point) {
                                               if (point == nullptr) {
                                                 EXPECT_TRUE(acknowledged);
                                               }
                                               expect_sound_log();
                                             }};
  // More than five failure points must be reached across all fault kinds.
  EXPECT_GT(test_support::sweep_failing_calls(scenario, platform::all_fault_kinds, platform::win_error::io_device), 5u);
  EXPECT_GT(test_support::sweep_torn_writes(scenario, std::vector<std::size_t>{0, 3}, platform::win_error::disk_full),
            0u);
}

TEST_F(ReceiptAppendSweep, APowerCutAnywhereLeavesAPrefixOfTheLine) {
  const test_support::CrashScenario scenario{setup, [&] { act(); },
                                             [&](const test_support::CrashPoint&) { expect_sound_log(); }};
  // More than three cut points must be reached.
  EXPECT_GT(test_support::sweep_power_cuts(scenario), 3u);
}

}  // namespace
}  // namespace kestrane::activation

// The tails that a kill or a power cut leaves at the ends of the machine-wide
// logs, and damage the highwater log and the dispositions take, as the next
// processes meet them.
// A session open and a disposition first hold the ledger and the highwater
// log against each other and cut their tails once those checks pass, before
// the checks that follow: refused by a later check, they have cut them, and
// left the tail of the log they were refused on. A reader cuts nothing: the
// local-state report shows the code of a log that does not open as that
// log's part, and the highwater log has no part. The activation's inspection,
// which runs the report, refuses only on the parts it requires; only the
// next disposition applied ends a dispositions error.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "activation/installed_owner_report.h"
#include "chained_log/format.h"
#include "localstate/data_roots.h"
#include "localstate/native_names.h"
#include "platform/test_hooks.h"
#include "programs/owner_machine.h"
#include "support/machines/drive_files.h"
#include "support/machines/log_tails.h"
#include "support/test_text.h"
#include "support/tools/demo_protocol.h"
#include "support/tools/demo_world.h"
#include "util/path_text.h"

namespace kestrane::test_support {
namespace {

// A second disposition of the write operation: another envelope, with an id of its own.
std::string second_disposition_hex() { return disposition_hex(kOperation, "4a5b6c7d-8e9f-4a0b-9c1d-2e3f4a5b6c7d"); }

// A frame's worth of zeros after the events of the machine-wide log
// `member`, as a power cut during its next append may leave them.
void leave_zeros(std::string_view member) {
  const std::string segment = appended_segment(member);
  append_zeros(segment, chained_log::kEventsName, last_frame_size(segment, chained_log::kEventsName));
}

// A machine whose five machine-wide logs all hold records: a refused trust
// update recorded, and a write left pending and cleared by a disposition.
void fill_every_log(const Machine& machine) {
  refuse_a_trust_update(machine);
  leave_pending_write(machine);
  EXPECT_EQ(apply_disposition().state, "cleared");
}

// A writer refused by a check that follows those of the ledger and the
// highwater log, and the log it was refused on.
struct RefusedWriter {
  const char* what;
  std::string_view refused_on;
  std::string_view code;
  // What it answers, on a machine that holds a pending write, cleared first
  // when `disposed`.
  bool disposed;
  std::string (*act)(const Machine&);
};

const RefusedWriter kRefusedWriters[] = {
    {"a write open fenced by the pending write", localstate::kWriteRegistryMember, "NATIVE_UNRESOLVED_WRITE_FENCE",
     false, [](const Machine& machine) { return open_code(machine.owner_of("second", second_write()), "create_new"); }},
    {"a second disposition of an operation", localstate::kDispositionsMember, "DISPOSITION_ALREADY_APPLIED", true,
     [](const Machine&) { return apply_disposition(second_disposition_hex()).state; }},
};

TEST(ProgramLogTail, AWriterRefusedAfterTheNativeStateChecksHasCutTheLedgersAndHighwaterLogsTailsOnly) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  for (const RefusedWriter& writer : kRefusedWriters) {
    SCOPED_TRACE(writer.what);
    const Machine machine(WriteFate::reset);
    leave_pending_write(machine);
    if (writer.disposed) {
      EXPECT_EQ(apply_disposition().state, "cleared");
    }
    const std::vector<std::string> held = {appended_segment(localstate::kLedgerMember),
                                           appended_segment(localstate::kHighwaterMember)};
    const auto acknowledged = files_in(held);
    for (const std::string_view member : {localstate::kLedgerMember, localstate::kHighwaterMember, writer.refused_on}) {
      leave_zeros(member);
    }
    const auto torn = files_in({appended_segment(writer.refused_on)});
    EXPECT_EQ(writer.act(machine), writer.code);
    EXPECT_EQ(files_in(held), acknowledged) << "the ledger's or the highwater log's tail is still there";
    EXPECT_EQ(files_in({appended_segment(writer.refused_on)}), torn) << "the log it was refused on changed";
  }
}

// What a log's tail or damage shows, through the report and through the
// activation's inspection, which requires site policy, trust policy, ledger
// head and native recovery to read whole.
enum class Trouble { tail, damaged_last_anchor, poisoned };

struct ShownRow {
  const char* what;
  std::string_view member;
  Trouble trouble;
  // The report's part that shows the log's code, none for the highwater log.
  std::string_view part;
  std::string_view code;
  // What the inspection answers: empty when it passes.
  std::string_view inspection;
  // What every session open and disposition answers, when each is refused.
  std::string_view writers;
};

constexpr std::string_view kUnknown = "EXISTING_NATIVE_STATE_UNKNOWN_PRESERVE";
constexpr ShownRow kShownRows[] = {
    {"a ledger tail", localstate::kLedgerMember, Trouble::tail, "ledger_head", "FRAME_LENGTH_INVALID", kUnknown, ""},
    {"a write registry tail", localstate::kWriteRegistryMember, Trouble::tail, "native_recovery",
     "FRAME_LENGTH_INVALID", kUnknown, ""},
    {"a dispositions tail", localstate::kDispositionsMember, Trouble::tail, "native_recovery", "FRAME_LENGTH_INVALID",
     kUnknown, ""},
    {"a trust events tail", localstate::kTrustEventsMember, Trouble::tail, "trust_update_last_rejection",
     "FRAME_LENGTH_INVALID", "", ""},
    {"a highwater tail", localstate::kHighwaterMember, Trouble::tail, "", "", "", ""},
    {"a highwater log whose last anchor changed", localstate::kHighwaterMember, Trouble::damaged_last_anchor, "", "",
     "", "RECORD_DIGEST_MISMATCH"},
    {"a poisoned highwater log", localstate::kHighwaterMember, Trouble::poisoned, "", "", "",
     "PERSISTENCE_UNCERTAIN_MARKER_PRESENT"},
};

void make_trouble(std::string_view member, Trouble trouble) {
  switch (trouble) {
    case Trouble::tail:
      return leave_zeros(member);
    case Trouble::damaged_last_anchor:
      return damage_last_frame(appended_segment(member), chained_log::kAnchorsName, FrameDamage::byte_changed);
    case Trouble::poisoned:
      return make_file(util::join_path(appended_segment(member), chained_log::kMarkerName), "uncertain\n");
  }
}

// What the activation's inspection of native state answers of this machine,
// with this build's owner installed on it (at its first call): its code,
// empty when it passes, and what the owner's run left, for a failure to show.
struct Inspection {
  std::string code;
  std::string owner_run;
};

Inspection inspection() {
  const std::string owner = "C:\\inspected-owner";
  const std::string program = util::join_path(owner, "kestrane-owner");
  if (!path_exists(owner)) {
    make_folder(owner);
    std::filesystem::copy_file(kOwnerProgram, platform::test_hooks::host_path_of(program).value());
  }
  const auto run = activation::run_installed_owner_report(program);
  if (!run) return {std::string(run.error().code.text()), "the owner did not run to its end"};
  const auto judged = activation::judge_installed_owner_report(*run);
  return {judged ? std::string() : std::string(judged.error().code.text()),
          "the owner's exit code " + std::to_string(run->exit_code) + ", its output:\n" + text_of(run->output) +
              "its error output:\n" + text_of(run->errors)};
}

TEST(ProgramLogTail, TheReportShowsATailAsItsLogsPartAndTheInspectionRefusesOnlyOnThePartsItRequires) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  for (const ShownRow& row : kShownRows) {
    SCOPED_TRACE(row.what);
    const Machine machine(WriteFate::reset);
    fill_every_log(machine);
    EXPECT_EQ(report_errors(), std::vector<std::string>{});
    make_trouble(row.member, row.trouble);
    const auto troubled = files_in({appended_segment(row.member)});
    const std::vector<std::string> expected = row.part.empty()
                                                  ? std::vector<std::string>{}
                                                  : std::vector{std::string(row.part) + " " + std::string(row.code)};
    EXPECT_EQ(report_errors(), expected);
    const Inspection inspected = inspection();
    EXPECT_EQ(inspected.code, row.inspection) << inspected.owner_run;
    EXPECT_EQ(files_in({appended_segment(row.member)}), troubled) << "a reader changed the log";
    if (!row.writers.empty()) {
      EXPECT_EQ(open_code(machine.owner_of("read", demo_read_manifest("op-read")), "create_new"), row.writers);
      EXPECT_EQ(apply_disposition(second_disposition_hex()).state, row.writers);
    }
  }
}

// While the dispositions end in a tail, or in a last anchor a disk zeroed,
// the report's native recovery is that open's code, and no pending write is
// listed, not even one that becomes pending meanwhile; write opens still find
// it and are fenced, leaving the tail. The disposition that clears it cuts the
// tail.
TEST(ProgramLogTail, WhileTheDispositionsEndInATailNoPendingWriteIsListedUntilADispositionCutsIt) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "the last anchor zeroed" : "a tail of zeros");
    const Machine machine(WriteFate::reset);
    leave_pending_write(machine);
    EXPECT_EQ(apply_disposition().state, "cleared");
    if (damaged) {
      damage_last_frame(appended_segment(localstate::kDispositionsMember), chained_log::kAnchorsName,
                        FrameDamage::zeroed);
    } else {
      leave_zeros(localstate::kDispositionsMember);
    }
    EXPECT_EQ(report_error("native_recovery"), "FRAME_LENGTH_INVALID");
    static_cast<void>(write_once(machine, "second", second_write()));
    EXPECT_EQ(machine.writes_seen(), 2U);
    EXPECT_EQ(open_code(machine.owner_of("next", next_operation()), "create_new"), "NATIVE_UNRESOLVED_WRITE_FENCE");
    EXPECT_EQ(report_error("native_recovery"), "FRAME_LENGTH_INVALID");
    const DispositionAnswer cleared =
        apply_disposition(disposition_hex("op-second", "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e"));
    EXPECT_EQ(cleared.state, "cleared");
    EXPECT_TRUE(cleared.cleared_pending_write);
    EXPECT_EQ(report_error("native_recovery"), "");
    EXPECT_EQ(pending_operations(), std::vector<std::string>{});
  }
}

// A read session of `operation` fenced by a step naming another manifest:
// its journal is fenced, and nothing is pending.
void fence_a_read_session(const Machine& machine, std::string_view operation) {
  const profile::SessionBinding read = demo_read_manifest(operation);
  OwnerRun owner = machine.owner_of(operation, read);
  const std::string handle = string_member(owner.open("create_new"), "handle");
  EXPECT_EQ(state_of(owner.ask("execute_step", step_params(handle, Steps(read).open()))), "receipt");
  EXPECT_EQ(state_of(owner.ask("execute_step", step_params(handle, Steps(demo_read_manifest("op-other")).open()))),
            "STEP_MANIFEST_BINDING_MISMATCH");
  EXPECT_EQ(owner.shut_down(), 0);
}

// The envelopes of the two dispositions a machine applied: the first, of the
// write operation, and the last, of a second write, whose record goes.
struct Applied {
  std::string first;
  std::string last;
};

// A machine with nothing pending: two writes left pending and disposed of,
// the second's journal poisoned first unless it `reopens`, a read session
// closed, another fenced; then the dispositions' last anchor zeroed, as a
// disk may leave it.
Applied lose_the_last_disposition(const Machine& machine, bool reopens) {
  leave_pending_write(machine);
  Applied applied{disposition_hex(), disposition_hex("op-second", "7d8e9f0a-1b2c-4d3e-8f4a-5b6c7d8e9f0a")};
  EXPECT_EQ(apply_disposition(applied.first).state, "cleared");
  static_cast<void>(write_once(machine, "second", second_write()));
  if (!reopens) {
    const std::string journal = localstate::operation_journal_dir(localstate::data_roots(), "op-second");
    make_file(util::join_path(journal, chained_log::kMarkerName), "uncertain\n");
  }
  EXPECT_EQ(apply_disposition(applied.last).state, "cleared");
  EXPECT_EQ(open_code(machine.owner_of("read", demo_read_manifest("op-read")), "create_new"), "");
  fence_a_read_session(machine, "op-fenced");
  EXPECT_EQ(pending_operations(), std::vector<std::string>{});
  damage_last_frame(appended_segment(localstate::kDispositionsMember), chained_log::kAnchorsName, FrameDamage::zeroed);
  return applied;
}

struct LaterDisposition {
  const char* what;
  std::string (*envelope)(const Applied&);
  // What applying it answers when the journal of the operation whose record
  // was lost reopens, and when it is poisoned.
  std::string_view reopened;
  std::string_view poisoned;

  std::string_view answer(bool reopens) const { return reopens ? reopened : poisoned; }
};

constexpr std::string_view kApplied = "cleared";
const LaterDisposition kLaterDispositions[] = {
    {"the lost disposition's envelope again", [](const Applied& applied) { return applied.last; }, kApplied,
     "DISPOSITION_JOURNAL_UNREADABLE"},
    {"a new disposition of the operation whose record was lost",
     [](const Applied&) { return disposition_hex("op-second", "1b2c3d4e-5f6a-4b7c-8d8e-9f0a1b2c3d4e"); }, kApplied,
     "DISPOSITION_JOURNAL_UNREADABLE"},
    {"a disposition of the fenced read session",
     [](const Applied&) { return disposition_hex("op-fenced", "2c3d4e5f-6a7b-4c8d-9e9f-0a1b2c3d4e5f"); }, kApplied,
     kApplied},
    {"a new disposition of the write disposed of first",
     [](const Applied&) { return disposition_hex(kOperation, "8e9f0a1b-2c3d-4e4f-9a5b-6c7d8e9f0a1b"); },
     "DISPOSITION_ALREADY_APPLIED", "DISPOSITION_ALREADY_APPLIED"},
    {"the first disposition's envelope again", [](const Applied& applied) { return applied.first; },
     "DISPOSITION_ALREADY_CONSUMED", "DISPOSITION_ALREADY_CONSUMED"},
    {"a disposition of the closed read session",
     [](const Applied&) { return disposition_hex("op-read", "9f0a1b2c-3d4e-4f5a-8b6c-7d8e9f0a1b2c"); },
     "DISPOSITION_NOTHING_TO_CLEAR", "DISPOSITION_NOTHING_TO_CLEAR"},
    {"a disposition of an operation native never held",
     [](const Applied&) { return disposition_hex("op-never", "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d"); },
     "DISPOSITION_OPERATION_UNKNOWN_TO_NATIVE", "DISPOSITION_OPERATION_UNKNOWN_TO_NATIVE"},
};

// With nothing pending, the dispositions lose the record of the one applied
// last: the report's native recovery is an error, and the activation's
// inspection refuses, until a disposition is applied, which cuts the tail
// though it clears no write. Only one of an operation whose journal reopens
// fenced with no disposition recorded applies: the operation whose record
// was lost, unless its journal no longer reopens, or another, such as a read
// session fenced by a refused step. Each refused one leaves the log and the
// error as they were. Each disposition that applies is tried on a machine of
// its own, after every refused one.
TEST(ProgramLogTail, WithNothingPendingTheDispositionsLosingTheirLastRecordShowUntilADispositionApplies) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  for (const bool reopens : {true, false}) {
    SCOPED_TRACE(reopens ? "the lost disposition's journal reopens" : "the lost disposition's journal is poisoned");
    for (const LaterDisposition& ending : kLaterDispositions) {
      if (ending.answer(reopens) != kApplied) continue;
      SCOPED_TRACE(ending.what);
      const Machine machine(WriteFate::reset);
      const Applied applied = lose_the_last_disposition(machine, reopens);
      const std::string dispositions = appended_segment(localstate::kDispositionsMember);
      const auto damaged = files_in({dispositions});
      for (const LaterDisposition& refused : kLaterDispositions) {
        if (refused.answer(reopens) == kApplied) continue;
        SCOPED_TRACE(refused.what);
        EXPECT_EQ(apply_disposition(refused.envelope(applied)).state, refused.answer(reopens));
        EXPECT_EQ(report_errors(), std::vector<std::string>{"native_recovery FRAME_LENGTH_INVALID"});
        const Inspection inspected = inspection();
        EXPECT_EQ(inspected.code, kUnknown) << inspected.owner_run;
        EXPECT_EQ(files_in({dispositions}), damaged) << "a refused disposition changed the dispositions";
      }
      const DispositionAnswer answer = apply_disposition(ending.envelope(applied));
      EXPECT_EQ(answer.state, kApplied);
      EXPECT_FALSE(answer.cleared_pending_write);
      EXPECT_EQ(report_errors(), std::vector<std::string>{});
      const Inspection inspected = inspection();
      EXPECT_EQ(inspected.code, "") << inspected.owner_run;
      EXPECT_EQ(machine.writes_seen(), 2U);
    }
  }
}

}  // namespace
}  // namespace kestrane::test_support

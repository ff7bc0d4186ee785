// The last frame of a log's record files damaged in place after its append
// returned, as a disk may leave it, on each machine-wide log and on an
// operation's journal, and what a reader and the next processes that write
// the log make of it. A last anchor frame lost, cut short, turned to zeros,
// whole or at its end, or whose length field grew by no more than an anchor
// frame can be long, reads as part of a frame; so does one with a changed
// byte whose digest ends in a zero byte, as if that byte never reached the
// disk. A writer cannot tell it from an append that never returned, and cuts
// the record under it unless another log witnesses that record. Any other
// damage is refused by every open and left as it is.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chained_log/format.h"
#include "chained_log/segmented_queries.h"
#include "journal/journal.h"
#include "localstate/data_roots.h"
#include "localstate/native_logs.h"
#include "localstate/native_names.h"
#include "localstate/native_queries.h"
#include "programs/owner_machine.h"
#include "support/machines/data_root.h"
#include "support/machines/log_tails.h"
#include "support/tools/demo_protocol.h"
#include "support/tools/demo_world.h"

namespace kestrane::test_support {
namespace {

using chained_log::TailPolicy;

struct Damage {
  const char* what;
  std::string_view member;
  FrameDamage damage;
  // What every open of the whole log answers: a reader shows it.
  std::string_view refusal;
  // Whether a writer takes it for an unfinished append and cuts the record under it.
  bool reads_as_unfinished;
};

constexpr Damage kDamages[] = {
    {"the last anchor lost", chained_log::kAnchorsName, FrameDamage::lost, "DURABLE_HEAD_HIGHWATER_MISMATCH", true},
    {"the last anchor zeroed", chained_log::kAnchorsName, FrameDamage::zeroed, "FRAME_LENGTH_INVALID", true},
    {"the last 8 bytes of the last anchor zeroed", chained_log::kAnchorsName, FrameDamage::end_zeroed,
     "RECORD_DIGEST_MISMATCH", true},
    {"the last 10 bytes of the last anchor lost", chained_log::kAnchorsName, FrameDamage::cut_short, "TORN_RECORD",
     true},
    {"the last anchor's length raised by one", chained_log::kAnchorsName, FrameDamage::length_raised, "TORN_RECORD",
     true},
    {"the last anchor's length raised past any anchor frame", chained_log::kAnchorsName,
     FrameDamage::length_raised_to_largest, "TORN_RECORD", false},
    {"a byte of the last anchor's payload changed, its digest ending in zero", chained_log::kAnchorsName,
     FrameDamage::byte_changed_digest_ending_in_zero, "RECORD_DIGEST_MISMATCH", true},
    {"a byte of the last anchor's payload changed", chained_log::kAnchorsName, FrameDamage::byte_changed,
     "RECORD_DIGEST_MISMATCH", false},
    {"the last 8 bytes of the last event zeroed", chained_log::kEventsName, FrameDamage::end_zeroed,
     "RECORD_DIGEST_MISMATCH", false},
};

// A reader shows the open's code of every damage as the report's part.
void expect_reader_refuses(std::string_view part, const Damage& damage) {
  EXPECT_EQ(report_error(part), damage.refusal) << part;
}

profile::SessionBinding earlier_operation() {
  return demo_write_manifest("op-earlier", "1d2e3f4a-5b6c-4d7e-8f90-a1b2c3d4e5f6", now_unix());
}

// The ledger holds the entry of a consumed confirmation, which the highwater
// log's last record witnesses: a ledger without it is refused, whatever the damage.
TEST(ProgramDamagedFrame, TheLedgerIsRefusedAndLeftAsItIs) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    const Machine machine(WriteFate::answered);
    EXPECT_EQ(open_code(machine.owner_of("earlier", earlier_operation()), "create_new"), "");
    const std::string ledger = appended_segment(localstate::kLedgerMember);
    damage_last_frame(ledger, damage.member, damage.damage);
    const auto damaged = files_in({ledger});
    expect_reader_refuses("ledger_head", damage);
    EXPECT_EQ(open_code(machine.owner(), "create_new"),
              damage.reads_as_unfinished ? "LEDGER_ROLLBACK_OR_REPLACED" : damage.refusal);
    EXPECT_EQ(apply_disposition().state, damage.reads_as_unfinished ? "LEDGER_ROLLBACK_OR_REPLACED" : damage.refusal);
    EXPECT_EQ(files_in({ledger}), damaged) << "a refused writer changed the ledger";
  }
}

// The highwater log's last record, which named the ledger's entry, is cut;
// the next open, here a read session's, records the state it finds again.
TEST(ProgramDamagedFrame, TheHighwaterLogLosesItsLastRecord) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    const Machine machine(WriteFate::answered);
    EXPECT_EQ(open_code(machine.owner_of("earlier", earlier_operation()), "create_new"), "");
    const std::string highwater = appended_segment(localstate::kHighwaterMember);
    damage_last_frame(highwater, damage.member, damage.damage);
    const auto damaged = files_in({highwater});
    EXPECT_EQ(open_code(machine.owner_of("read", demo_read_manifest("op-read")), "create_new"),
              damage.reads_as_unfinished ? "" : damage.refusal);
    if (!damage.reads_as_unfinished) {
      EXPECT_EQ(files_in({highwater}), damaged) << "a refused writer changed the highwater log";
      continue;
    }
    const auto log = localstate::open_native_highwater(localstate::data_roots(), TailPolicy::refuse);
    ASSERT_TRUE(log) << log.error().code;
    const localstate::HighwaterRecord* last = chained_log::last_record(*log);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->ledger_seq, 1U) << "the ledger's entry is not named again";
  }
}

// The highwater log's last record was what held the ledger's last entry:
// damaged alike, the two logs go back together unseen, and the entry that
// consumed the earlier operation's confirmation is gone.
TEST(ProgramDamagedFrame, ALedgerDamagedWithItsHighwaterLogGoesBackUnseen) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const Machine machine(WriteFate::answered);
  const profile::SessionBinding earlier = earlier_operation();
  EXPECT_EQ(open_code(machine.owner_of("earlier", earlier), "create_new"), "");
  for (const std::string_view log : {localstate::kLedgerMember, localstate::kHighwaterMember}) {
    damage_last_frame(appended_segment(log), chained_log::kAnchorsName, FrameDamage::zeroed);
  }
  EXPECT_EQ(open_code(machine.owner(), "create_new"), "");
  const auto ledger = localstate::open_native_ledger(localstate::data_roots(), TailPolicy::refuse);
  ASSERT_TRUE(ledger) << ledger.error().code;
  EXPECT_EQ(localstate::find_ledger_entry(*ledger, earlier.write_confirmation->confirmation_id), nullptr);
  EXPECT_NE(localstate::find_ledger_entry(*ledger, machine.binding().write_confirmation->confirmation_id), nullptr);
}

// The same, with the operation's write read back and closed, so that nothing
// is pending and its journal may be moved. Its confirmation was issued 5 s
// ahead of the machine's clock, the most the owner takes, and lasts 60 s, the
// longest it takes; the owner accepts it until 5 s after its expiry, so 70 s
// after the first open by the machine's clock. While the journal stays, the
// same manifest's open consumes the confirmation anew and is refused as it
// makes the journal; once the journal is moved out of `native`, the manifest
// opens again and its write reaches the PLC a second time, 70 s after the
// first open, but not a millisecond later. The owner's clock stands where
// each row places it.
TEST(ProgramDamagedFrame, ALedgerGoneBackWithItsHighwaterLogForgetsTheConsumedConfirmation) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const struct {
    const char* what;
    bool moved;
    std::int64_t reopened_after_ms;
    // What opening the same manifest again answers, and the writes the PLC saw then.
    std::string_view again;
    std::size_t writes;
    // What another open at that instant answers.
    std::string_view then;
  } rows[] = {
      {"the journal in place", false, 70'000, "NEW_DIRECTORY_REQUIRED", 1, "CONFIRMATION_ALREADY_CONSUMED"},
      {"the journal moved out of native, reopened at the last instant", true, 70'000, "", 2,
       "CONFIRMATION_ALREADY_CONSUMED"},
      {"the journal moved out of native, reopened a millisecond later", true, 70'001,
       "CONFIRMATION_EXPIRED_OR_NOT_YET_VALID", 1, "CONFIRMATION_EXPIRED_OR_NOT_YET_VALID"},
  };
  const std::int64_t first_open_unix = now_unix();
  const std::vector<std::string> at_first_open = {clock_standing_at(first_open_unix * 1000)};
  // Issued 10 s before the time given: 5 s after the first open.
  const profile::SessionBinding binding = demo_write_manifest(kOperation, kConfirmationId, first_open_unix + 15);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Machine machine(binding, WriteFate::answered);
    {
      OwnerRun owner = machine.owner(at_first_open);
      EXPECT_EQ(write_session(owner, machine.binding(), true), 6U);
      EXPECT_EQ(owner.finish(), 0);
    }
    EXPECT_EQ(pending_operations(), std::vector<std::string>{});
    EXPECT_EQ(open_code(machine.owner(at_first_open), "create_new"), "CONFIRMATION_ALREADY_CONSUMED");
    for (const std::string_view log : {localstate::kLedgerMember, localstate::kHighwaterMember}) {
      damage_last_frame(appended_segment(log), chained_log::kAnchorsName, FrameDamage::zeroed);
    }
    if (row.moved) {
      take_away(localstate::operation_journal_dir(localstate::data_roots(), machine.binding().operation_id));
    }
    const std::vector<std::string> reopened = {clock_standing_at(first_open_unix * 1000 + row.reopened_after_ms)};
    if (row.again.empty()) {
      OwnerRun again = machine.owner(reopened);
      EXPECT_EQ(write_session(again, machine.binding(), true), 6U);
      EXPECT_EQ(again.finish(), 0);
    } else {
      EXPECT_EQ(open_code(machine.owner(reopened), "create_new"), row.again);
    }
    EXPECT_EQ(machine.writes_seen(), row.writes);
    EXPECT_EQ(open_code(machine.owner(reopened), "create_new"), row.then);
  }
}

// The dispositions lose the one applied last, and the write registry is then
// rebuilt from the journals (here its folder is gone): the rebuild finds the
// write that disposition cleared pending again, and write opens are fenced
// again until a disposition of it, the same envelope or a new one, clears it.
TEST(ProgramDamagedFrame, ARegistryRebuiltAfterTheDispositionsLostTheirLastFindsItsWritePendingAgain) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  for (const bool same_envelope : {true, false}) {
    SCOPED_TRACE(same_envelope ? "the same envelope" : "a new envelope");
    const Machine machine(WriteFate::reset);
    leave_pending_write(machine);
    const std::string envelope = disposition_hex();
    EXPECT_EQ(apply_disposition(envelope).state, "cleared");
    damage_last_frame(appended_segment(localstate::kDispositionsMember), chained_log::kAnchorsName,
                      FrameDamage::zeroed);
    take_away(localstate::native_member_path(localstate::data_roots(), localstate::kWriteRegistryMember));
    EXPECT_EQ(open_code(machine.owner_of("fenced", second_write()), "create_new"), "NATIVE_UNRESOLVED_WRITE_FENCE");
    const DispositionAnswer again = apply_disposition(
        same_envelope ? envelope : disposition_hex(kOperation, "6c7d8e9f-0a1b-4c2d-9e3f-4a5b6c7d8e9f"));
    EXPECT_EQ(again.state, "cleared");
    EXPECT_TRUE(again.cleared_pending_write);
    EXPECT_EQ(pending_operations(), std::vector<std::string>{});
    EXPECT_EQ(open_code(machine.owner_of("next", next_operation()), "create_new"), "");
    EXPECT_EQ(machine.writes_seen(), 1U);
  }
}

// Only a refused trust update writes the trust events: until one, the
// damage stays, and the report shows the open's code where the last
// rejection was, through read sessions, write sessions and dispositions.
TEST(ProgramDamagedFrame, TheTrustEventsStayDamagedUntilTheNextRefusedUpdate) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    const Machine machine(WriteFate::answered);
    std::string update = place_refused_trust_update();
    EXPECT_EQ(open_code(machine.owner(), "create_new"), "TRUST_UPDATE_REJECTED");
    take_away(update);
    const std::string events = appended_segment(localstate::kTrustEventsMember);
    damage_last_frame(events, damage.member, damage.damage);
    const auto damaged = files_in({events});
    expect_reader_refuses("trust_update_last_rejection", damage);

    const profile::SessionBinding read = demo_read_manifest("op-read");
    EXPECT_EQ(open_code(machine.owner_of("read", read), "create_new"), "");
    EXPECT_EQ(write_once(machine, "write", machine.binding()), "receipt");
    EXPECT_EQ(apply_disposition().state, "cleared");
    expect_reader_refuses("trust_update_last_rejection", damage);
    EXPECT_EQ(files_in({events}), damaged) << "only a refused trust update writes the trust events";

    // A disposition refused on a trust update records it as a session open does.
    update = place_refused_trust_update();
    EXPECT_EQ(apply_disposition().state,
              damage.reads_as_unfinished ? "TRUST_UPDATE_REJECTED" : "TRUST_UPDATE_REJECTED_NOT_RECORDED");
    take_away(update);
    EXPECT_EQ(report_error("trust_update_last_rejection"), damage.reads_as_unfinished ? "" : damage.refusal);
  }
}

// The consumed dispositions lose the one applied last: the same envelope is
// taken again, clearing nothing. Write sessions, which read the dispositions
// only while a write is pending, go on whatever the damage.
TEST(ProgramDamagedFrame, TheDispositionsLoseTheLastOneApplied) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    const Machine machine(WriteFate::reset);
    leave_pending_write(machine);
    const std::string envelope = disposition_hex();
    EXPECT_EQ(apply_disposition(envelope).state, "cleared");
    const std::string dispositions = appended_segment(localstate::kDispositionsMember);
    damage_last_frame(dispositions, damage.member, damage.damage);
    const auto damaged = files_in({dispositions});
    expect_reader_refuses("native_recovery", damage);
    EXPECT_EQ(open_code(machine.owner_of("second", second_write()), "create_new"), "");
    const DispositionAnswer again = apply_disposition(envelope);
    EXPECT_EQ(again.state, damage.reads_as_unfinished ? "cleared" : damage.refusal);
    EXPECT_FALSE(again.cleared_pending_write);
    if (damage.reads_as_unfinished) {
      EXPECT_EQ(apply_disposition(envelope).state, "DISPOSITION_ALREADY_CONSUMED");
    } else {
      EXPECT_EQ(files_in({dispositions}), damaged) << "a refused writer changed the dispositions";
    }
  }
}

// The write registry loses the record of the write pending last: the fence
// lifts, and a second write reaches the PLC while the first is unresolved.
// (The PLC resets every write here, so the second is pending in its turn.)
TEST(ProgramDamagedFrame, TheWriteRegistryForgetsThePendingWrite) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    const Machine machine(WriteFate::reset);
    leave_pending_write(machine);
    const std::string registry = appended_segment(localstate::kWriteRegistryMember);
    damage_last_frame(registry, damage.member, damage.damage);
    const auto damaged = files_in({registry});
    expect_reader_refuses("native_recovery", damage);
    EXPECT_EQ(write_once(machine, "second", second_write()),
              damage.reads_as_unfinished ? "receipt" : "WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT");
    EXPECT_EQ(machine.writes_seen(), damage.reads_as_unfinished ? 2U : 1U);
    if (damage.reads_as_unfinished) {
      EXPECT_EQ(pending_operations(), std::vector<std::string>{"op-second"});
    } else {
      EXPECT_EQ(files_in({registry}), damaged) << "a refused writer changed the registry";
    }
  }
}

// A registry put back by one whole record, as from an older copy, leaves no
// tail to see: the report lists no pending write, and the second write
// reaches the PLC.
TEST(ProgramDamagedFrame, AWriteRegistryPutBackByOneRecordForgetsThePendingWrite) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  const Machine machine(WriteFate::reset);
  leave_pending_write(machine);
  const std::string registry = appended_segment(localstate::kWriteRegistryMember);
  damage_last_frame(registry, chained_log::kEventsName, FrameDamage::lost);
  damage_last_frame(registry, chained_log::kAnchorsName, FrameDamage::lost);
  EXPECT_EQ(pending_operations(), std::vector<std::string>{});
  EXPECT_EQ(report_error("native_recovery"), "");
  EXPECT_EQ(write_once(machine, "second", second_write()), "receipt");
  EXPECT_EQ(machine.writes_seen(), 2U);
}

// A journal loses its last record, here the receipt of a confirmed write
// whose owner was killed once it answered: the recovered session reads the
// write as unknown and never sends it again. The registry lists the write
// pending either way, as after any owner killed before its session closed.
TEST(ProgramDamagedFrame, AJournalLosesItsLastRecord) {
  if (!owner_opens_sessions()) GTEST_SKIP() << "this kestrane-owner cannot open a PLC session yet";
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    const Machine machine(WriteFate::answered);
    OwnerRun owner = machine.owner();
    const WriteRun run = run_to_write(owner, machine.binding());
    EXPECT_EQ(state_of(owner.ask("execute_step", step_params(run.handle, run.write))), "receipt");
    owner.kill_now();
    const std::string journal =
        localstate::operation_journal_dir(localstate::data_roots(), machine.binding().operation_id);
    damage_last_frame(journal, damage.member, damage.damage);
    const auto damaged = files_in({journal});
    expect_reopened(
        machine, run.write,
        damage.reads_as_unfinished ? Reopened{"", "may_unknown", "unresolved"} : Reopened{damage.refusal, "", ""});
    if (damage.reads_as_unfinished) {
      EXPECT_TRUE(journal::Journal::reopen(journal)) << "the recovery left a tail";
    } else {
      EXPECT_EQ(files_in({journal}), damaged) << "a refused recovery changed the journal";
    }
    EXPECT_EQ(pending_operations(), std::vector<std::string>{std::string(kOperation)});
    EXPECT_EQ(machine.writes_seen(), 1U);
  }
}

}  // namespace
}  // namespace kestrane::test_support

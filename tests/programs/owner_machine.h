#pragma once

// TEST ONLY: kestrane-owner run as a supervisor runs it, on a machine of the
// test's own (private drives, the demo's data root, a fake PLC), for the
// tests that kill it at a durable barrier and look at what the next process
// makes of it. The program is this build's kestrane-owner
// (KESTRANE_OWNER_PROGRAM, defined by the test program).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/step_request.h"
#include "profile/session_binding.h"
#include "support/fake_plc/fake_plc_process.h"
#include "support/machines/log_tails.h"
#include "support/machines/private_drives.h"
#include "support/tools/demo_owner.h"
#include "support/tools/demo_protocol.h"
#include "util/bytes.h"
#include "util/json_value.h"

namespace kestrane::test_support {

// This build's kestrane-owner.
inline const std::string kOwnerProgram = KESTRANE_OWNER_PROGRAM;

// The write operation every machine's manifest names.
inline constexpr std::string_view kOperation = "op-crash";
inline constexpr std::string_view kConfirmationId = "5b0c2f3e-8d4a-4c1b-9e2f-7a6d5c4b3ac1";

// One line of the barrier trace: "<n> <kind> <host path>"; a path may hold blanks.
struct TraceLine {
  std::size_t number = 0;
  std::string kind;
  std::string path;
};
std::vector<TraceLine> read_trace(const std::string& host_path);
// The barriers in the trace after its first `skip`.
std::vector<TraceLine> barriers_after(const std::string& host_path, std::size_t skip);
// The environment entry that kills an owner right after its `barrier`th barrier.
std::string kill_at_barrier(std::size_t barrier);
// The environment entry that makes an owner find the system clock standing at
// `unix_ms`, whenever it reads it.
std::string clock_standing_at(std::int64_t unix_ms);

// The kinds of the barriers, in order, as the rows of a table name them.
std::vector<std::string> kinds_of(const std::vector<TraceLine>& barriers);
template <typename Row, std::size_t n>
std::vector<std::string> kinds_of(const Row (&rows)[n]) {
  std::vector<std::string> kinds;
  for (const Row& row : rows) kinds.emplace_back(row.kind);
  return kinds;
}
// A row's trace: the owner killed after `barrier`.
std::string description(const TraceLine& barrier);
// The barriers, one to a line, to read a table against.
std::string listed(const std::vector<TraceLine>& barriers);

// One owner process of an operation on this machine.
class OwnerRun {
 public:
  OwnerRun(const std::string& manifest_path, const std::string& pin, const std::vector<std::string>& environment);

  // One command and its answer; none once the process no longer answers.
  std::optional<util::JsonValue> ask(std::string_view method, util::JsonValue params);
  // The open's result in `mode`, null when it was refused (a test failure).
  util::JsonValue open(std::string_view mode);
  // Asks it to shut down and waits for it: its exit code.
  int shut_down();
  int finish() { return process_.finish(); }
  // Ends it at once (SIGKILL), whatever it was doing.
  void kill_now() { process_.kill_now(); }

 private:
  DemoOwner process_;
  std::size_t requests_ = 0;
};

// An answer's error code, else its result's state; "no answer" without one.
std::string state_of(const std::optional<util::JsonValue>& answer);

// What opening its operation in `mode` answers, the owner then shut down:
// empty for a session, else the refusal's code.
std::string open_code(OwnerRun owner, std::string_view mode);

// How the PLC meets the write: it answers, or it resets the connection, so
// the write's outcome is unknown and its journal is fenced.
enum class WriteFate { answered, reset };

// A fresh machine: its drives, data root, fake PLC and the write operation's
// manifest, or the manifest of another operation given. The write's
// confirmation is issued as the machine is made, so a machine serves one row
// of a table and no longer.
class Machine {
 public:
  explicit Machine(WriteFate fate);
  explicit Machine(profile::SessionBinding binding, WriteFate fate = WriteFate::answered);

  const std::string& host_root() const { return drives_.host_root(); }
  // An owner process of the write operation, with `environment` added to its own.
  OwnerRun owner(const std::vector<std::string>& environment = {}) const;
  // An owner process of another operation, its manifest saved as `name`.
  OwnerRun owner_of(std::string_view name, const profile::SessionBinding& binding,
                    const std::vector<std::string>& environment = {}) const;
  const profile::SessionBinding& binding() const { return binding_; }
  // The owner's command line for the machine's operation.
  std::vector<std::string> manifest_arguments() const;
  // How many writes reached the PLC.
  std::size_t writes_seen() const;

 private:
  ScopedDrivesRoot drives_;
  profile::SessionBinding binding_;
  std::string manifest_path_;
  std::unique_ptr<FakePlcProcess> plc_;
};

// The operation opened as new, up to its write step, with the session's
// handle; the write step itself is left to the caller, whose answer may never come.
struct WriteRun {
  std::string handle;
  journal::StepRequest write;
};
WriteRun run_to_write(OwnerRun& owner, const profile::SessionBinding& binding);

// What a new owner process answers of a write step whose owner was killed,
// once it opens the operation again.
struct Reopened {
  // The open: empty for a session, else the refusal's code.
  std::string_view recovery;
  // In that session, what query_exact of the step answers, and what the step
  // sent again answers: from the journal, or refused as unresolved; never
  // executed a second time.
  std::string_view query;
  std::string_view again;
};
void expect_reopened(const Machine& machine, const journal::StepRequest& write, const Reopened& expected);

// Another write operation, with a confirmation of its own issued now: the
// owner holds it to the real clock, and it lasts under a minute, so each use
// takes one made just before it.
profile::SessionBinding next_operation();
// Another such, for a write made while the machine's own may be pending.
profile::SessionBinding second_write();

// The steps a write session runs before its write step, taken from `steps`,
// which goes on with the write step.
std::vector<journal::StepRequest> steps_before_write(Steps& steps);

// The machine's write operation run to its write, which the PLC meets with a
// reset: the write is pending until a disposition clears it.
void leave_pending_write(const Machine& machine);
// A whole write session, open to close, with the write read back before the
// close when `read_back`, which settles it; it stops at the first step not
// answered with a receipt. The number of steps answered.
std::size_t write_session(OwnerRun& owner, const profile::SessionBinding& binding, bool read_back = false);
// A write session of `binding` run to its write: the write step's answer, or
// the open's refusal.
std::string write_once(const Machine& machine, std::string_view name, const profile::SessionBinding& binding);

// What stands after a kill between a record's event flush and its anchor's:
// the unanchored event, or the zeros a power cut there leaves instead.
struct TailEnding {
  const char* what;
  std::optional<PowerCutTail> zeros;
};
inline constexpr TailEnding kTailEndings[] = {
    {"killed", std::nullopt},
    {"a power cut leaving the event as zeros", PowerCutTail::event_zeros},
    {"a power cut leaving zeros after the anchors", PowerCutTail::anchor_zeros}};

// Places a pending trust update that every open refuses (recording the
// refusal as a trust event first) until it is taken away; its path.
std::string place_refused_trust_update();
// A refused trust update that the owner records before it refuses the open.
void refuse_a_trust_update(const Machine& machine);

// The folder of the segment the machine-wide log `member` appends to.
std::string appended_segment(std::string_view member);

// Every file in each of `folders`, by path, to tell whether anything changed them.
std::map<std::string, util::Bytes> files_in(const std::vector<std::string>& folders);

// Whether this kestrane-owner has its PLC session; one without it refuses
// every open by name.
bool owner_opens_sessions();

// The local-state report's document; a run that does not exit 0 fails the test.
util::JsonValue local_state_report();
// The error code of a part of the local-state report, empty when it was read.
std::string report_error(std::string_view part);
// Each part of the local-state report that shows an error: "<part> <code>".
std::vector<std::string> report_errors();
// The operations the local-state report lists with a pending write.
std::vector<std::string> pending_operations();
// A signed fence disposition, issued now, of the write operation or of
// another, which needs an id of its own; as the command line takes it.
std::string disposition_hex(std::string_view operation = kOperation,
                            std::string_view disposition_id = "3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f8a9bc1");
// What applying a signed fence disposition answers: its state, and whether
// it cleared a pending write of the operation. A fresh one of the write
// operation, or the envelope given, with `environment` added to the owner's own.
struct DispositionAnswer {
  std::string state;
  bool cleared_pending_write = false;
};
DispositionAnswer apply_disposition();
DispositionAnswer apply_disposition(const std::string& envelope_hex, const std::vector<std::string>& environment = {});
std::string disposition_state();

}  // namespace kestrane::test_support

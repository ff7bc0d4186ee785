#pragma once

// Whole operations against the fake PLC, inside the test's private network:
// a site policy (revision 2) whose rules admit the fake at kPlcAddress port
// 502, manifests for that endpoint with a confirmation that names it, and the
// steps the supervising process sends.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/step_request.h"
#include "localstate/write_registry_records.h"
#include "owner/owner_session.h"
#include "support/fake_plc/fake_plc.h"
#include "support/fake_plc/fake_plc_frames.h"
#include "support/machines/data_root.h"
#include "support/machines/owner_fixture.h"
#include "support/tools/demo_protocol.h"
#include "util/bytes.h"

namespace kestrane::test_support {

inline constexpr std::uint16_t kPlcPort = 502;

// The steps of one operation in the order the supervising process sends
// them, as the bytes a session executes.
class StepWriter {
 public:
  explicit StepWriter(const profile::SessionBinding& binding) : steps_(binding) {}

  util::Bytes open() { return bytes_of(steps_.open()); }
  util::Bytes exchange(const FakeRequest& frame) { return bytes_of(steps_.exchange(frame)); }
  util::Bytes close() { return bytes_of(steps_.close()); }
  // The request itself, before its bytes are taken; the sequence is the next one.
  journal::StepRequest next(journal::StepAction action) { return steps_.next(action); }
  static util::Bytes bytes_of(const journal::StepRequest& request) {
    return journal::serialize_step_request_bytes(request);
  }
  void skip_sequence() { steps_.skip_sequence(); }

 private:
  Steps steps_;
};

// The frames of the two operation orders. Bit M5 is the confirmed write.
FakeRequest initial_frame();
FakeRequest cpu_frame();
FakeRequest read_d_frame(std::uint8_t sequence);
FakeRequest read_m_frame(std::uint8_t sequence);
FakeRequest write_m5_frame(std::uint8_t sequence);

// What an outcome holds, or fails the test.
journal::StepRecord completed(const util::Result<owner::StepOutcome>& outcome);
journal::RejectEntry rejected(const util::Result<owner::StepOutcome>& outcome);
// The receipt of a step record as a JSON value.
util::JsonValue receipt_json(const journal::StepRecord& record);

// Manifests for the fake's endpoint under the installed site policy, whose
// digest is `site_policy_sha256`; the write is M5 = 1, confirmed for
// `operation_id` by `confirmation_id` (a UUID).
profile::SessionBinding plc_read_binding(const std::string& site_policy_sha256);
profile::SessionBinding plc_write_binding(const std::string& site_policy_sha256, const std::string& operation_id,
                                          const std::string& confirmation_id);

// Installs revision 2 of the fixture site policy, whose rules admit the fake
// PLC, over revision 1 and the native state that knows it; its digest.
std::string install_plc_site(const DataRoot& root);
// The fake PLC at kPlcAddress:kPlcPort, and the writes it has seen.
util::Result<std::unique_ptr<FakePlc>, std::string> start_fake_plc(FakePlcScript script);
std::size_t write_frames_seen(const FakePlc& plc);

class PlcOperationTest : public OwnerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the fake PLC at kPlcAddress:kPlcPort with `script`.
  void start_plc(FakePlcScript script = {});
  const FakePlc& plc() const { return *plc_; }

  // Manifests for the fake's endpoint under the installed site policy.
  profile::SessionBinding read_binding() const;
  // A single write of M5 = 1, confirmed for `operation_id` by `confirmation_id`.
  profile::SessionBinding write_binding(
      const std::string& operation_id = "op-2024-0001",
      const std::string& confirmation_id = "5b0c2f3e-8d4a-4c1b-9e2f-7a6d5c4b3a21") const;

  // A session opened new for `binding`, or the test fails.
  owner::OwnerSession open_session(const profile::SessionBinding& binding);
  util::Result<owner::StepOutcome> run(owner::OwnerSession& session, const util::Bytes& step) {
    return session.execute_step(step);
  }
  // Opens the binding's session and runs its steps up to the write (or the
  // first read): open, initial, cpu. The session and its step writer.
  struct Running {
    owner::OwnerSession session;
    StepWriter steps;
  };
  Running running_after_cpu(const profile::SessionBinding& binding);

  // The write frames the fake saw, over all connections.
  std::size_t writes_seen() const;

  // The kinds of the write registry's records, oldest first, and the journal
  // ids of the writes its newest record leaves pending.
  std::vector<localstate::RegistryKind> registry_kinds() const;
  std::vector<std::string> pending_journal_ids() const;

  std::string site_policy_sha256_;

 private:
  std::unique_ptr<FakePlc> plc_;
};

}  // namespace kestrane::test_support

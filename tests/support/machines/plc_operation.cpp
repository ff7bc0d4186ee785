/*
 * Drives owner sessions against a fake PLC on the test's private network. SetUp installs revision
 * 2 of the fixture site policy, which admits the fake's endpoint and allows 60 writes an hour, and
 * keeps its digest so every binding built afterward names that policy. Bindings start from the
 * valid read manifest pointed at the fake; write bindings add a confirmation record bound to the
 * same endpoint and operation id. running_after_cpu opens a session and runs open, the initial
 * frame and the cpu frame before a test adds its own steps.
 */
#include "support/machines/plc_operation.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/fake_plc/private_network.h"
#include "support/machines/data_root.h"
#include "support/machines/registry_fixtures.h"
#include "support/result_code.h"
#include "support/signers/confirmation_fixtures.h"
#include "support/signers/manifest_fixtures.h"
#include "support/signers/site_fixtures.h"
#include "support/signers/trust_signer.h"
#include "util/json_parse.h"

namespace kestrane::test_support {

FakeRequest initial_frame() { return FakeRequest{FakeFrameKind::initial, 0, 0, 0, 0, 0}; }
FakeRequest cpu_frame() { return FakeRequest{FakeFrameKind::cpu, 0, 0, 0, 0, 0}; }
// The sequence is a byte, so a test's frame sequences range from 0 to 255.
FakeRequest read_d_frame(std::uint8_t sequence) { return FakeRequest{FakeFrameKind::read_D, sequence, 0, 1, 0, 0}; }
FakeRequest read_m_frame(std::uint8_t sequence) { return FakeRequest{FakeFrameKind::read_M, sequence, 0, 16, 0, 0}; }
FakeRequest write_m5_frame(std::uint8_t sequence) {
  return FakeRequest{FakeFrameKind::write_bit_M, sequence, 0, 0, 5, 1};
}

// An error result or any outcome but Completed fails the test and yields a default StepRecord, so
// later checks fail instead of the test stopping.
journal::StepRecord completed(const util::Result<owner::StepOutcome>& outcome) {
  EXPECT_TRUE(outcome) << code_of(outcome);
  if (!outcome) return {};
  const auto* done = std::get_if<owner::StepOutcome::Completed>(&outcome->value);
  EXPECT_NE(done, nullptr) << "not completed";
  return done != nullptr ? done->record : journal::StepRecord{};
}

// The same unwrapping for Rejected, yielding a default RejectEntry otherwise.
journal::RejectEntry rejected(const util::Result<owner::StepOutcome>& outcome) {
  EXPECT_TRUE(outcome) << code_of(outcome);
  if (!outcome) return {};
  const auto* refused = std::get_if<owner::StepOutcome::Rejected>(&outcome->value);
  EXPECT_NE(refused, nullptr) << "not rejected";
  return refused != nullptr ? refused->entry : journal::RejectEntry{};
}

util::JsonValue receipt_json(const journal::StepRecord& record) {
  // Repeated keys are refused; a receipt that does not parse fails the test and gives a default
  // value.
  auto value = util::parse_json_text(record.receipt, util::RepeatedKeys::refuse);
  EXPECT_TRUE(value);
  return value ? *value : util::JsonValue();
}

std::string install_plc_site(const DataRoot& root) {
  // Revision 2 of the fixture policy, moving the machine's state forward,
  // with a rule for the fake and room for the most writes an hour.
  auto history = site_policy_history(2);
  // history[1] is the revision 2 entry; the fake's address is added as a /32 range with its port,
  // and the history is relinked after the edits.
  history[1].plc_endpoints.push_back({std::string(kPlcAddress) + "/32", kPlcPort});
  history[1].max_write_operations_per_hour = 60;
  relink_history(history);
  const SiteFiles files = site_files_of(history);
  root.install_site(files);
  // The payload digest of the policy file, which bindings name with revision 2.
  return payload_digest(files.policy);
}

util::Result<std::unique_ptr<FakePlc>, std::string> start_fake_plc(FakePlcScript script) {
  // The script's port is overwritten, so every fake listens on kPlcPort whatever the caller set.
  script.port = kPlcPort;
  return FakePlc::start(std::move(script));
}

std::size_t write_frames_seen(const FakePlc& plc) { return count_frames(plc.record(), FakeFrameKind::write_bit_M); }

void PlcOperationTest::SetUp() {
  OwnerTest::SetUp();
  site_policy_sha256_ = install_plc_site(root());
}

void PlcOperationTest::TearDown() {
  // This class's plc_ is its own member, apart from OwnerTest's private one, so it is stopped here
  // before the base tears down.
  if (plc_) plc_->stop();
  OwnerTest::TearDown();
}

void PlcOperationTest::start_plc(FakePlcScript script) {
  auto started = start_fake_plc(std::move(script));
  ASSERT_TRUE(started) << started.error();
  plc_ = std::move(*started);
}

profile::SessionBinding plc_read_binding(const std::string& site_policy_sha256) {
  profile::SessionBinding binding = valid_read_manifest();
  binding.endpoint = {std::string(kPlcAddress), kPlcPort};
  // Names revision 2 and the digest install_plc_site returned.
  binding.site_policy = {2, site_policy_sha256};
  return binding;
}

profile::SessionBinding plc_write_binding(const std::string& site_policy_sha256, const std::string& operation_id,
                                          const std::string& confirmation_id) {
  profile::SessionBinding binding = plc_read_binding(site_policy_sha256);
  binding.operation_id = operation_id;
  binding.operation_class = profile::OperationClass::single_write;
  // The confirmation record names the same endpoint and operation id as the binding, and its
  // reference becomes the binding's write confirmation.
  trust::WriteConfirmationRecord record = valid_confirmation_record();
  record.plc_endpoint = {std::string(kPlcAddress), kPlcPort};
  record.operation_id = operation_id;
  record.confirmation_id = confirmation_id;
  binding.write_confirmation = confirmation_ref(record);
  return binding;
}

profile::SessionBinding PlcOperationTest::read_binding() const { return plc_read_binding(site_policy_sha256_); }

profile::SessionBinding PlcOperationTest::write_binding(const std::string& operation_id,
                                                        const std::string& confirmation_id) const {
  return plc_write_binding(site_policy_sha256_, operation_id, confirmation_id);
}

owner::OwnerSession PlcOperationTest::open_session(const profile::SessionBinding& binding) {
  // A refused open records a failure and then aborts the whole test process, not just this test.
  auto session = open(binding);
  if (!session) {
    ADD_FAILURE() << "open: " << code_of(session);
    std::abort();  // nothing after a refused fixture open can hold
  }
  return std::move(*session);
}

PlcOperationTest::Running PlcOperationTest::running_after_cpu(const profile::SessionBinding& binding) {
  // StepWriter builds steps from the same binding; a step that does not complete fails the test,
  // but the Running value is still returned.
  Running running{open_session(binding), StepWriter(binding)};
  completed(run(running.session, running.steps.open()));
  completed(run(running.session, running.steps.exchange(initial_frame())));
  completed(run(running.session, running.steps.exchange(cpu_frame())));
  return running;
}

std::vector<localstate::RegistryKind> PlcOperationTest::registry_kinds() const {
  std::vector<localstate::RegistryKind> kinds;
  for (const localstate::RegistryRecord& record : registry_records(context())) kinds.push_back(record.kind);
  return kinds;
}

std::vector<std::string> PlcOperationTest::pending_journal_ids() const {
  const auto records = registry_records(context());
  std::vector<std::string> ids;
  if (records.empty()) return ids;
  // Only the newest registry record's pending writes count; an entry with no journal id shows as
  // "?".
  for (const localstate::PendingWrite& entry : records.back().pending) ids.push_back(entry.journal_id.value_or("?"));
  return ids;
}

// plc_ must have been started by start_plc first.
std::size_t PlcOperationTest::writes_seen() const { return write_frames_seen(*plc_); }

}  // namespace kestrane::test_support

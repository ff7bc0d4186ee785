// A held PLC socket closed by the session itself: by the local cleanup, by a
// fence, and when the session is dropped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/events.h"
#include "owner/endpoint_lock.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "support/machines/owner_fixture.h"
#include "support/result_code.h"
#include "support/signers/manifest_fixtures.h"
#include "util/hex.h"
#include "util/json_parse.h"
#include "util/json_writer.h"

namespace kestrane::owner::testing {
namespace {

using platform::FaultKind;
using test_support::code_of;
using test_support::ConnectionEnd;
using test_support::journal_events;
using test_support::OwnerTest;

// This is the platform error the injected socket_close fault returns. The cleanup record reports
// it as native_error.
constexpr std::uint32_t kCloseRefused = platform::win_error::general_failure;

// Serializing the value back to text lets whole records and results be compared as strings.
std::string text_of(const util::JsonValue& value) {
  const util::Bytes bytes = util::serialize_json_value_bytes(value);
  return std::string(bytes.begin(), bytes.end());
}

// Repeated keys are refused. A parse failure is reported, but an empty value is returned so the
// test can go on.
util::JsonValue record_in(const util::Bytes& bytes) {
  auto value = util::parse_json_text(bytes, util::RepeatedKeys::refuse);
  EXPECT_TRUE(value);
  return value ? *value : util::JsonValue();
}

// Each test starts from an opened session that holds a socket connected to the fake PLC. Faults
// are reset after setup, so the calls counted in each test are that test's own.
class HeldSocket : public OwnerTest {
 protected:
  void SetUp() override {
    OwnerTest::SetUp();
    auto session = open(binding_);
    ASSERT_TRUE(session) << code_of(session);
    session_.emplace(std::move(*session));
    session_->hold_connected_socket(connect_to_plc());
    // The directory is kept so the journal can still be read after the session is dropped.
    dir_ = session_->journal().dir();
    platform::faults::reset();
  }
  void TearDown() override {
    session_.reset();
    OwnerTest::TearDown();
  }

  // The session is handed to drop_owner_session and the optional emptied. The journal is then read
  // from the saved directory, which outlives the session.
  std::vector<journal::Event> events_after_drop() {
    drop_owner_session(std::move(*session_));
    session_.reset();
    return journal_events(dir_);
  }

  const profile::SessionBinding binding_ = test_support::valid_read_manifest();
  std::optional<OwnerSession> session_;
  std::string dir_;
};

TEST_F(HeldSocket, ACleanupClosesItFencesAndJournalsItsRecordOnce) {
  const util::JsonValue result = session_->cleanup_local("cleanup_requested");
  EXPECT_EQ(end_seen_by_plc(), ConnectionEnd::closed_by_peer);
  ASSERT_TRUE(session_->cleanup_record_bytes());
  const util::Bytes bytes = *session_->cleanup_record_bytes();
  const std::string record(bytes.begin(), bytes.end());
  const util::JsonValue facts = record_in(bytes);
  // The resource identifier is not known in advance. It is read back from the record and spliced
  // into the expected text.
  const std::string resource = text_of(*facts.find("native_close")->find("resource_identifier"));
  // The expected text lists keys alphabetically, nested ones too. The first cleanup is sequence 1,
  // the socket closed with raw_return 0 and no native_error, and nothing claims server-side close
  // or PLC verification.
  EXPECT_EQ(record, R"({"binding_sha256":")" + profile::binding_sha256(binding_) +
                        R"(","control_eligible":false,"had_socket":true,"local_cleanup_sequence":1,)"
                        R"("native_close":{"native_error":null,"raw_return":0,"released_confirmed":true,)"
                        R"("resource_identifier":)" +
                        resource +
                        R"(,"shutdown_succeeded":true,"unread_rx_bytes":0},"physical_plc_verified":false,)"
                        R"("reason":"cleanup_requested","schema":"kestrane-local-cleanup/2",)"
                        R"("server_sequence_consumed":false,"uncommitted_step_evidence":null})");
  const std::string hex = util::encode_hex_lower(bytes);
  // The result carries the record verbatim together with the lowercase hex and SHA-256 of its
  // exact bytes. It also carries both commit flags and a null commit_error.
  EXPECT_EQ(text_of(result),
            R"({"commit_error":null,"facts":)" + record + R"(,"facts_committed":true,"original_cleanup_hex":")" + hex +
                R"(","original_cleanup_sha256":")" + util::sha256_hex(bytes) + R"(","receipt_committed":true})");
  // A confirmed release leaves nothing quarantined, and the session reports it no longer owns the
  // socket.
  EXPECT_TRUE(session_->quarantined_resource_ids().empty());
  EXPECT_EQ(*session_->status().find("native_socket_owned"), util::JsonValue(false));
  EXPECT_EQ(*session_->status().find("execution_admission_allowed"), util::JsonValue(false));

  // Once only: any later cleanup answers the same and does nothing.
  EXPECT_EQ(session_->cleanup_local("shutdown_owner"), result);
  // watch_deadline after the cleanup adds no event: the journal holds exactly the three events
  // below.
  session_->watch_deadline();
  // In order, the fence event comes first, then the cleanup observation, then the receipt holding
  // the record's hex.
  EXPECT_EQ(events_after_drop(),
            (std::vector<journal::Event>{
                journal::Event{journal::Event::Fence{"LOCAL_CLEANUP_NOT_SERVER_CLOSE"}},
                journal::Event{journal::Event::LocalCleanup{journal::CleanupObservation{true, std::nullopt}}},
                journal::Event{journal::Event::LocalCleanupReceipt{hex}}}));
}

TEST_F(HeldSocket, ACleanupWhoseReleaseIsNotConfirmedQuarantinesTheSocket) {
  // The first socket close returns kCloseRefused. The release is then unconfirmed, and its
  // resource identifier goes into quarantine. The facts are still committed and the fence still
  // set.
  platform::faults::fail_call(FaultKind::socket_close, 1, kCloseRefused);
  const util::JsonValue result = session_->cleanup_local("cleanup_requested");
  const util::JsonValue& native_close = *result.find("facts")->find("native_close");
  EXPECT_EQ(*native_close.find("released_confirmed"), util::JsonValue(false));
  EXPECT_EQ(*native_close.find("native_error"), util::JsonValue(static_cast<std::uint64_t>(kCloseRefused)));
  ASSERT_EQ(session_->quarantined_resource_ids().size(), 1U);
  EXPECT_EQ(util::JsonValue(session_->quarantined_resource_ids().front()), *native_close.find("resource_identifier"));
  EXPECT_EQ(*result.find("facts_committed"), util::JsonValue(true));
  EXPECT_EQ(session_->journal().state().fence_reason(), "LOCAL_CLEANUP_NOT_SERVER_CLOSE");
}

TEST_F(HeldSocket, AFailedCleanupAppendIsReportedWithTheFirstFailure) {
  // Writes of the fence event and its anchor, then the cleanup event's: that one fails.
  platform::faults::fail_call(FaultKind::write, 3, platform::win_error::disk_full);
  // With the third write failing, neither facts nor receipt count as committed. The record is
  // still kept, so a later cleanup answers with the identical result.
  const util::JsonValue result = session_->cleanup_local("cleanup_requested");
  EXPECT_EQ(*result.find("facts_committed"), util::JsonValue(false));
  EXPECT_EQ(*result.find("receipt_committed"), util::JsonValue(false));
  EXPECT_EQ(*result.find("commit_error"), util::JsonValue("STORE_WRITE_UNCERTAIN"));
  EXPECT_TRUE(session_->cleanup_record_bytes()) << "kept to answer with";
  EXPECT_EQ(session_->cleanup_local("shutdown_owner"), result);
}

TEST_F(HeldSocket, AFailedReceiptAppendIsReportedAlone) {
  // The fence event, the cleanup event (two writes each), then the receipt's.
  platform::faults::fail_call(FaultKind::write, 5, platform::win_error::disk_full);
  // Writes 1–2 are the fence event and 3–4 the cleanup event, so only the receipt's write fails
  // here. The facts stay committed.
  const util::JsonValue result = session_->cleanup_local("cleanup_requested");
  EXPECT_EQ(*result.find("facts_committed"), util::JsonValue(true));
  EXPECT_EQ(*result.find("receipt_committed"), util::JsonValue(false));
  EXPECT_EQ(*result.find("commit_error"), util::JsonValue("STORE_WRITE_UNCERTAIN"));
}

TEST_F(HeldSocket, AFenceClosesItAndRecordsTheClose) {
  // Even with the close refused, a fence still ends the PLC connection. It records a
  // kestrane-local-close/2 record, not kestrane-local-cleanup/2, and quarantines the socket.
  platform::faults::fail_call(FaultKind::socket_close, 1, kCloseRefused);
  session_->fence("STEP_MANIFEST_BINDING_MISMATCH");
  EXPECT_EQ(end_seen_by_plc(), ConnectionEnd::closed_by_peer);
  EXPECT_EQ(session_->quarantined_resource_ids().size(), 1U);
  EXPECT_TRUE(session_->socket_closed());
  ASSERT_TRUE(session_->cleanup_record_bytes());
  const util::Bytes bytes = *session_->cleanup_record_bytes();
  const util::JsonValue record = record_in(bytes);
  EXPECT_EQ(*record.find("schema"), util::JsonValue("kestrane-local-close/2"));
  EXPECT_EQ(*record.find("reason"), util::JsonValue("STEP_MANIFEST_BINDING_MISMATCH"));

  // The cleanup that follows answers with the local close.
  const util::JsonValue cached = session_->cleanup_local("shutdown_owner");
  // A cleanup answering from a fence's close carries only the facts, hex and SHA-256. It has none
  // of the commit fields a cleanup of its own adds.
  EXPECT_EQ(text_of(cached), R"({"facts":)" + text_of(record) + R"(,"original_cleanup_hex":")" +
                                 util::encode_hex_lower(bytes) + R"(","original_cleanup_sha256":")" +
                                 util::sha256_hex(bytes) + R"("})");
  const std::vector<journal::Event> events = events_after_drop();
  // Only the fence and receipt events are checked; the middle event is left as recorded.
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0], journal::Event{journal::Event::Fence{"STEP_MANIFEST_BINDING_MISMATCH"}});
  EXPECT_EQ(events[2], journal::Event{journal::Event::LocalCleanupReceipt{util::encode_hex_lower(bytes)}});
}

TEST_F(HeldSocket, DroppingTheSessionCleansUpBeforeTheEndpointIsFree) {
  std::string lock_during_cleanup;
  // The lock attempt runs just before the first write of the drop's cleanup. Its ENDPOINT_LOCKED
  // result shows the endpoint stays locked while the cleanup is journaled.
  platform::faults::before_call(FaultKind::write, 1,
                                [&] { lock_during_cleanup = code_of(lock_endpoint(context(), binding_)); });
  const std::vector<journal::Event> events = events_after_drop();
  EXPECT_EQ(lock_during_cleanup, "ENDPOINT_LOCKED");
  EXPECT_EQ(end_seen_by_plc(), ConnectionEnd::closed_by_peer);
  ASSERT_EQ(events.size(), 3U);
  const auto* receipt = std::get_if<journal::Event::LocalCleanupReceipt>(&events[2].alternative);
  ASSERT_NE(receipt, nullptr);
  // The receipt's hex decodes back to the record, whose reason names the drop.
  const util::JsonValue record = record_in(*util::decode_hex_pairs(receipt->receipt_hex));
  EXPECT_EQ(*record.find("reason"), util::JsonValue("owner_drop"));
  // Once the drop completes, the endpoint can be locked again.
  EXPECT_TRUE(lock_endpoint(context(), binding_));
}

}  // namespace
}  // namespace kestrane::owner::testing

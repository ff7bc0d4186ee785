// Local cleanup without a socket, and the local close record that a fence or
// a refused step leaves after closing one.

#include <gtest/gtest.h>

#include <string>

#include "journal/events.h"
#include "support/machines/owner_fixture.h"
#include "support/result_code.h"
#include "support/signers/manifest_fixtures.h"
#include "util/hex.h"
#include "util/json_writer.h"

namespace kestrane::owner::testing {
namespace {

using test_support::code_of;
using test_support::journal_events;
using test_support::OwnerTest;

// Serializes a JSON value to its compact text so that whole answers can be compared as strings.
std::string text_of(const util::JsonValue& value) {
  const util::Bytes bytes = util::serialize_json_value_bytes(value);
  return std::string(bytes.begin(), bytes.end());
}

class LocalCleanup : public OwnerTest {
 protected:
  // A failed open is reported by EXPECT_TRUE, but the dereference after it still runs, so a
  // failure here does not stop the test cleanly.
  OwnerSession opened() {
    auto session = open(binding_);
    EXPECT_TRUE(session) << code_of(session);
    return std::move(*session);
  }

  // A read manifest binding, used by every test in this fixture.
  const profile::SessionBinding binding_ = test_support::valid_read_manifest();
};

TEST_F(LocalCleanup, ASessionThatNeverConnectedClosesNothingAndWritesNothing) {
  OwnerSession session = opened();
  // With no connect ever made there is no socket to close, so every flag is false and nothing is
  // quarantined.
  const util::JsonValue first = session.cleanup_local("shutdown_owner");
  EXPECT_EQ(text_of(first), R"({"fence_preserved":false,"journal_mutated":false,"native_close_attempted":false,)"
                            R"("no_socket_owned_in_this_process":true,"quarantined_resource_count":0})");
  EXPECT_EQ(session.journal().record_count(), 0U);
  EXPECT_TRUE(session.socket_closed()) << "no connect is admitted afterwards";
  EXPECT_EQ(*session.status().find("execution_admission_allowed"), util::JsonValue(false));
  // A second cleanup with another reason returns the same answer and still writes no journal
  // record.
  EXPECT_EQ(session.cleanup_local("pipe_eof_or_invalid_frame"), first);
  EXPECT_EQ(session.journal().record_count(), 0U);
}

TEST_F(LocalCleanup, SaysWhetherTheJournalWasFenced) {
  OwnerSession session = opened();
  // The fence itself is the one journal record, and cleanup reports it as preserved.
  session.fence("STEP_MANIFEST_BINDING_MISMATCH");
  EXPECT_EQ(*session.cleanup_local("shutdown_owner").find("fence_preserved"), util::JsonValue(true));
  EXPECT_EQ(session.journal().record_count(), 1U);
}

TEST_F(LocalCleanup, ALocalCloseIsJournaledAndAnsweredFromThenOn) {
  OwnerSession session = opened();
  // The values are as the expected record below shows: shutdown succeeded, raw return -1, native
  // error 10054, release not confirmed, 3 unread bytes, resource 77.
  const exchange::CloseFacts facts{true, -1, 10054, false, 3, 77};
  session.record_local_close(facts, "CLOSE_AFTER_FENCE");

  // The exact record bytes: keys sorted, schema kestrane-local-close/2, and both control_eligible
  // and physical_plc_verified false.
  const std::string record = R"({"binding_sha256":")" + profile::binding_sha256(binding_) +
                             R"(","control_eligible":false,"native_close":{"native_error":10054,"raw_return":-1,)"
                             R"("released_confirmed":false,"resource_identifier":77,"shutdown_succeeded":true,)"
                             R"("unread_rx_bytes":3},"physical_plc_verified":false,"reason":"CLOSE_AFTER_FENCE",)"
                             R"("schema":"kestrane-local-close/2","server_sequence_consumed":false})";
  ASSERT_TRUE(session.cleanup_record_bytes());
  EXPECT_EQ(std::string(session.cleanup_record_bytes()->begin(), session.cleanup_record_bytes()->end()), record);

  const util::JsonValue cached = session.cleanup_local("shutdown_owner");
  const std::string hex = util::encode_hex_lower(util::as_bytes(record));
  // From now on cleanup answers from the cached record: its facts, plus the hex and SHA-256 of the
  // original bytes, so a caller can check them against the journal receipt.
  EXPECT_EQ(text_of(cached), R"({"facts":)" + record + R"(,"original_cleanup_hex":")" + hex +
                                 R"(","original_cleanup_sha256":")" + util::sha256_hex(util::as_bytes(record)) +
                                 R"("})");
  // An unconfirmed release fences the journal through its cleanup event.
  EXPECT_TRUE(session.journal().state().fenced());
  // The folder is taken before the session is moved away, and the events are read only after it is
  // dropped.
  const std::string dir = session.journal().dir();
  drop_owner_session(std::move(session));
  // Exactly two events: the cleanup observation with release unconfirmed and native error 10054,
  // then a receipt holding the same hex as the cached answer.
  EXPECT_EQ(journal_events(dir),
            (std::vector<journal::Event>{
                journal::Event{journal::Event::LocalCleanup{journal::CleanupObservation{false, 10054}}},
                journal::Event{journal::Event::LocalCleanupReceipt{hex}}}));
}

}  // namespace
}  // namespace kestrane::owner::testing

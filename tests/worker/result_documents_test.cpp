/*
 * Tests the result documents the worker returns: open, receipt, rejected, already closed,
 * unresolved, journal state, cleanup and shutdown. Each builder puts a fixed state or fixed flags
 * beside the owner status it is given, which passes through unchanged. Once serialized, every
 * object lists its keys in byte order, so each expected text is spelled in that order. Optional
 * parts print as null when absent.
 */
#include "worker/result_documents.h"

#include <gtest/gtest.h>

#include <string>

#include "profile/profile_pins.h"
#include "support/test_text.h"
#include "util/json_writer.h"

namespace kestrane::worker {
namespace {

using test_support::text_of;

// Compact serialization, with no blanks and sorted keys, as every expected text shows.
std::string document_text(const util::JsonValue& value) { return text_of(util::serialize_json_value_bytes(value)); }

// Stands for the session's status object, which the documents carry unchanged.
util::JsonValue owner_status() {
  // Keys go in out of order, so kOwner's sorted text shows that the writer orders them.
  util::JsonObject status;
  status.insert_or_assign("journal", "ops-1");
  status.insert_or_assign("budget_remaining_us", nullptr);
  return status;
}
const std::string kOwner = R"({"budget_remaining_us":null,"journal":"ops-1"})";

// The receipt reference of the bytes "abc".
const std::string kAbcReference =
    R"({"original_receipt_hex":"616263",)"
    R"("original_receipt_sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})";

// A rejection entry the rejected document carries as given. Its expected text kRejection lists the
// same keys sorted.
util::JsonValue rejection() {
  util::JsonObject entry;
  entry.insert_or_assign("sequence", 4);
  entry.insert_or_assign("request_sha256", std::string(64, 'a'));
  entry.insert_or_assign("code", "GRAMMAR_SECOND_WRITE");
  entry.insert_or_assign("fenced", true);
  return entry;
}
const std::string kRejection =
    R"({"code":"GRAMMAR_SECOND_WRITE","fenced":true,"request_sha256":")" + std::string(64, 'a') + R"(","sequence":4})";

// A small cleanup object, used both as evidence for unresolved and as the cleanup result.
util::JsonValue cleanup() {
  util::JsonObject result;
  result.insert_or_assign("closed", false);
  return result;
}

TEST(ResultDocuments, EveryDocumentPrintsItsKeysInByteOrder) {
  // The bytes abc, whose reference text is kAbcReference.
  const util::Bytes abc{'a', 'b', 'c'};
  struct Case {
    const char* name;
    util::JsonValue document;
    std::string text;
  };
  // The open document reports control_eligible and physical_plc_verified as false, flavour product
  // and the expected profile digest, beside the given handle and binding digest. Receipt and
  // already-closed turn bytes into a receipt reference. Unresolved replaces the code "bad code"
  // with NATIVE_OWNER_REJECTED and prints missing evidence as null. Journal states print by name,
  // and shutdown carries the cleanup, or null, with shutdown true.
  const Case cases[] = {
      {"open", open_result("0123456789abcdef0123456789abcdef", std::string(64, 'b'), owner_status()),
       R"({"binding_sha256":")" + std::string(64, 'b') +
           R"(","control_eligible":false,"handle":"0123456789abcdef0123456789abcdef","native_flavour":"product",)"
           R"("owner":)" +
           kOwner + R"(,"physical_plc_verified":false,"profile_sha256":")" +
           std::string(profile::EXPECTED_PROFILE_SHA256) + R"("})"},
      {"receipt", receipt_result(abc, owner_status()),
       R"({"owner":)" + kOwner + R"(,"receipt":)" + kAbcReference + R"(,"state":"receipt"})"},
      {"rejected", rejected_result(rejection(), owner_status()),
       R"({"owner":)" + kOwner + R"(,"rejection":)" + kRejection + R"(,"state":"rejected_no_effect"})"},
      {"already closed, with a cleanup receipt", already_closed_result(abc, owner_status()),
       R"({"cleanup_receipt":)" + kAbcReference + R"(,"owner":)" + kOwner + R"(,"state":"already_closed_by_native"})"},
      {"already closed, without one", already_closed_result(std::nullopt, owner_status()),
       R"({"cleanup_receipt":null,"owner":)" + kOwner + R"(,"state":"already_closed_by_native"})"},
      {"unresolved, with evidence", unresolved_result("EXCHANGE_RECEIVE_UNCERTAIN", owner_status(), cleanup()),
       R"({"control_eligible":false,"error_code":"EXCHANGE_RECEIVE_UNCERTAIN","owner":)" + kOwner +
           R"(,"physical_plc_verified":false,"state":"unresolved","uncommitted_native_evidence":{"closed":false}})"},
      {"unresolved, without evidence", unresolved_result("SESSION_EXPIRED", owner_status(), std::nullopt),
       R"({"control_eligible":false,"error_code":"SESSION_EXPIRED","owner":)" + kOwner +
           R"(,"physical_plc_verified":false,"state":"unresolved","uncommitted_native_evidence":null})"},
      {"unresolved, a code that is no identifier", unresolved_result("bad code", owner_status(), std::nullopt),
       R"({"control_eligible":false,"error_code":"NATIVE_OWNER_REJECTED","owner":)" + kOwner +
           R"(,"physical_plc_verified":false,"state":"unresolved","uncommitted_native_evidence":null})"},
      {"may unknown", journal_state_result(JournalStepState::may_unknown, owner_status()),
       R"({"owner":)" + kOwner + R"(,"state":"may_unknown"})"},
      {"intent only", journal_state_result(JournalStepState::intent_only, owner_status()),
       R"({"owner":)" + kOwner + R"(,"state":"intent_only"})"},
      {"absent", journal_state_result(JournalStepState::absent, owner_status()),
       R"({"owner":)" + kOwner + R"(,"state":"absent"})"},
      {"cleanup", cleanup_result(cleanup(), owner_status()), R"({"cleanup":{"closed":false},"owner":)" + kOwner + "}"},
      {"shutdown after a cleanup", shutdown_result(cleanup()), R"({"cleanup":{"closed":false},"shutdown":true})"},
      {"shutdown without a session", shutdown_result(std::nullopt), R"({"cleanup":null,"shutdown":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole texts are compared, so any extra key, blank or change of order fails the case.
    EXPECT_EQ(document_text(c.document), c.text);
  }
}

}  // namespace
}  // namespace kestrane::worker

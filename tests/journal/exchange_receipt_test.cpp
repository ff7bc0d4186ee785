/*
 * Checks the exchange receipt that the journal builds for one step. build_exchange_receipt takes a
 * session, a step request, that request's serialized digest, the observation of the native calls
 * and the step facts, and returns compact JSON bytes. Builders here make a clean read, a clean
 * write and an unclean read, which the tests copy and alter. Each test either compares the receipt
 * bytes with golden fixtures and with a tree built by the test support and serialized compactly,
 * or parses the bytes back and checks single members. The last test holds the largest realistic
 * receipt to the journal's size bounds.
 */
#include "journal/exchange_receipt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "journal/bounds.h"
#include "profile/check_frame.h"
#include "profile/profile_pins.h"
#include "profile/profile_table.h"
#include "step_samples.h"
#include "support/machines/fixture_files.h"
#include "support/machines/tree_exchange_receipt.h"
#include "support/test_hex.h"
#include "support/test_text.h"
#include "util/hex.h"
#include "util/json_parse.h"
#include "util/json_writer.h"

namespace kestrane::journal::testing {
namespace {

using exchange::CallRecord;
using exchange::CloseFacts;
using exchange::Observation;
using profile::GrammarCloseStatus;
using test_support::bytes_from_hex;
using test_support::text_of;

const std::string kReadDTemplate =
    "57010100001111070000ffff030000fe03000034001c0a1614000000000000000000000000000000000000000004100200000000000000"
    "000000000000200000000000000000000300";
const std::string kWriteWordDTemplate =
    "57010100001111070000ffff030000fe03000042001c0a16140000000000000000000000000000000000000000141102000000000000"
    "000000000000000100000000010000200000000000000000000000000000000b00";
// The head of an envelope response to sequence 1, before its 16-bit body length.
const std::string kResponseHead = "d7010100001111070000ffff030000fe030000";

// Session facts shared by most tests. Its first text, the process id 4242 and a request's sequence
// make up native_call_id, as the test of that member shows. The quarantine list starts empty.
ReceiptSession session() {
  return {"5d0c3f2a9b8e7d6c5b4a39281706f5e4",
          kBindingSha256,
          "9a8b7c6d5e4f30211203f4e5d6c7b8a99a8b7c6d5e4f30211203f4e5d6c7b8a9",
          std::string(profile::EXPECTED_PROFILE_SHA256),
          4242,
          {}};
}

// The receipt's bytes read back, to look at its members.
util::JsonValue value_of(const util::Bytes& receipt) {
  // Repeated keys are refused, so a receipt that writes any member twice fails to parse and fails
  // the test, rather than letting one of the values silently win. On failure an empty value is
  // returned after the failure is recorded.
  auto value = util::parse_json_text(receipt, util::RepeatedKeys::refuse);
  EXPECT_TRUE(value) << text_of(receipt);
  return value ? std::move(*value) : util::JsonValue();
}

// The digest the journal takes of a step's bytes when it admits it.
std::string step_sha256_of(const StepRequest& request) {
  // The same digest is passed to build_exchange_receipt beside the request, and the receipt
  // reports it as original_step_sha256.
  return util::sha256_hex(serialize_step_request_bytes(request));
}

util::JsonValue built(const ReceiptSession& session, const StepRequest& request, const Observation& observation,
                      const ReceiptStepFacts& facts) {
  return value_of(build_exchange_receipt(session, request, step_sha256_of(request), observation, facts));
}

// The length of a successful response by the profile, from the request's
// checked frame, the first after cpu, as the step execution takes it.
std::uint64_t profile_rx_len(const StepRequest& request) {
  // The frame goes through the profile's check with the arguments the step execution uses. If the
  // check fails, the test fails and 0 is returned as the length.
  const auto checked = profile::check_frame(*request.frame_kind, request.full_frame, true, 1);
  EXPECT_TRUE(checked) << checked.error();
  return checked ? checked->expected_rx_len : 0;
}

// D0..D2 read as the first frame after cpu, answered in two pieces.
struct Exchange {
  // The three inputs build_exchange_receipt needs besides the session and the step digest, kept
  // together so a case can be copied and then altered member by member.
  StepRequest request;
  Observation observation;
  ReceiptStepFacts facts;
};

Exchange clean_read() {
  StepRequest request = read_step();
  request.full_frame = bytes_from_hex(kReadDTemplate);
  Observation observation;
  // The 73-byte frame is sent whole by one call. As the receive totals below bear out, the two
  // numbers after each call's flag are the bytes asked for and the bytes the call returned.
  observation.tx_len = 73;
  observation.tx_accepted = 73;
  observation.send_calls = {CallRecord{true, 73, 73, std::nullopt, 1204, 1261}};
  // The first receive asks for all 59 bytes and gets 21, the head and its length. The second asks
  // for the remaining 59 - 21 = 38 and gets them all.
  observation.recv_calls = {CallRecord{true, 59, 21, std::nullopt, 1262, 3874},
                            CallRecord{true, 38, 38, std::nullopt, 3875, 3890}};
  // The response is 19 bytes of head, the length 2600 read little-endian as 38, then 32 zero bytes
  // and 6 more bytes. That gives 19 + 2 + 38 = 59, the sum of the two receives.
  observation.rx_hex = kResponseHead + "2600" + std::string(64, '0') + "f40100000700";
  observation.rx_complete = true;
  observation.outcome_known = true;
  // The facts are the profile's success length, no close status, and three numbers. The first two
  // of these, 1150 and 3901, enclose every call time from 1204 to 3890.
  return {request, observation, {profile_rx_len(request), std::nullopt, 1150, 3901, 2871044}};
}

Exchange clean_write() {
  StepRequest request = read_step();
  request.frame_id = "write-D1";
  request.frame_kind = profile::FrameKind::write_word_D;
  request.full_frame = bytes_from_hex(kWriteWordDTemplate);
  request.full_frame[71] = 1;     // D1
  request.full_frame[85] = 0xf4;  // 500
  request.full_frame[86] = 0x01;
  // 53 is the whole response: 19 bytes of head, the 2-byte length 2000 read as 32, and 32 zero
  // bytes. The two receives of 21 and 32 add up to the same 53.
  request.expected_rx_len = 53;
  request.confirmation_id = "conf-2024-0001";
  Observation observation;
  observation.tx_len = 87;
  observation.tx_accepted = 87;
  observation.send_calls = {CallRecord{true, 87, 87, std::nullopt, 2210, 2288}};
  observation.recv_calls = {CallRecord{true, 53, 21, std::nullopt, 2289, 4012},
                            CallRecord{true, 32, 32, std::nullopt, 4013, 4020}};
  observation.rx_hex = kResponseHead + "2000" + std::string(64, '0');
  observation.rx_complete = true;
  observation.outcome_known = true;
  // As in the read, 2150 and 4031 enclose every call time from 2210 to 4020.
  return {request, observation, {profile_rx_len(request), std::nullopt, 2150, 4031, 1994210}};
}

// The PLC reset the connection after the head; the socket was closed at once
// and its release not confirmed, so it stays quarantined.
Exchange unclean_exchange() {
  Exchange exchange = clean_read();
  Observation& observation = exchange.observation;
  // The second receive asked for the 38 remaining bytes and returned -1 with error 10054, so
  // rx_hex keeps only the 21 bytes the first receive got.
  observation.recv_calls[1] = CallRecord{true, 38, -1, 10054, 3875, 3990};
  observation.rx_hex = kResponseHead + "2600";
  observation.rx_complete = false;
  observation.outcome_known = false;
  observation.fault = "NATIVE_RECV_FAILED_OR_TIMEOUT";
  observation.native_error = 10054;
  // The last close fact, 412, is the resource id that the golden case lists as quarantined in its
  // session.
  observation.close = CloseFacts{true, -1, 10038, false, std::nullopt, 412};
  // The end time and the remaining budget move by the same amount: 4107 - 3901 = 206 and 2871044 -
  // 2870838 = 206.
  exchange.facts.after_us = 4107;
  exchange.facts.budget_remaining_us = 2870838;
  return exchange;
}

util::Bytes receipt_bytes_of(const Exchange& exchange, const ReceiptSession& facts = session()) {
  return build_exchange_receipt(facts, exchange.request, step_sha256_of(exchange.request), exchange.observation,
                                exchange.facts);
}

util::JsonValue receipt_json_of(const Exchange& exchange, const ReceiptSession& facts = session()) {
  return value_of(receipt_bytes_of(exchange, facts));
}

// Each receipt is compared character for character with its fixture, so any change of member order
// or number formatting shows up. Only the unclean case runs with 412 quarantined.
TEST(ExchangeReceipt, GoldenBytes) {
  ReceiptSession quarantined = session();
  quarantined.quarantined_resource_ids = {412};
  struct Case {
    const char* fixture;
    util::Bytes receipt;
  };
  const Case cases[] = {
      {"exchange_receipt/clean_read.json", receipt_bytes_of(clean_read())},
      {"exchange_receipt/clean_write.json", receipt_bytes_of(clean_write())},
      {"exchange_receipt/unclean_exchange.json", receipt_bytes_of(unclean_exchange(), quarantined)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto golden = test_support::read_fixture(c.fixture);
    ASSERT_TRUE(golden);
    EXPECT_EQ(text_of(c.receipt), *golden);
  }
}

// Every kind of member value, each null and each not, the call lists empty and
// full, negative numbers and texts that need escaping: the bytes written
// straight are the compact form of the receipt built as a tree.
TEST(ExchangeReceipt, WrittenBytesAreTheTreesCompactForm) {
  ReceiptSession quarantined = session();
  // Extreme values check that the direct writer prints full 64-bit and 32-bit unsigned values, and
  // negative numbers, exactly as the tree serializer does.
  quarantined.quarantined_resource_ids = {412, std::numeric_limits<std::uint64_t>::max()};
  quarantined.process_id = std::numeric_limits<std::uint32_t>::max();

  Exchange open{open_step(), {}, {}};
  open.observation.opened = true;
  open.observation.outcome_known = true;

  Exchange close{open_step(), {}, {}};
  close.request.action = StepAction::close;
  close.observation.closed = true;
  close.observation.outcome_known = true;
  close.observation.close = CloseFacts{true, 0, std::nullopt, true, std::nullopt, 412};
  close.facts.close_status = GrammarCloseStatus::write_unconfirmed_at_close;

  Exchange send_failed = clean_write();
  // A negative error number on the call, and int32 minimum as native_error, exercise signed
  // formatting in both writers.
  send_failed.observation.send_calls = {CallRecord{true, 87, -1, -10054, 2210, 2288}};
  send_failed.observation.recv_calls.clear();
  send_failed.observation.tx_accepted.reset();
  send_failed.observation.rx_hex.clear();
  send_failed.observation.rx_complete = false;
  send_failed.observation.outcome_known = false;
  send_failed.observation.fault = "NATIVE_SEND_FAILED";
  send_failed.observation.native_error = std::numeric_limits<std::int32_t>::min();

  Exchange escaped = clean_write();
  escaped.request.operation_id = "op \"quoted\" \\ back";
  // The embedded NUL needs string concatenation, since a literal would end there. Together with
  // tab, newline, DEL and a two-byte UTF-8 character, it covers control and non-ASCII text.
  escaped.request.frame_id = std::string("tab\tnew\nzero") + '\0' + "\x7f \xc3\xa9";
  escaped.request.confirmation_id = "\x1f\u00e9";

  struct Case {
    const char* name;
    Exchange exchange;
    ReceiptSession session;
  };
  const Case cases[] = {
      {"clean read", clean_read(), session()},
      {"clean write", clean_write(), session()},
      {"unclean exchange", unclean_exchange(), quarantined},
      {"open", open, session()},
      {"close", close, quarantined},
      {"send failed", send_failed, session()},
      {"escaped texts", escaped, session()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Exchange& e = c.exchange;
    const util::Bytes step = serialize_step_request_bytes(e.request);
    // The writer gets only the step's digest, while the tree builder is handed the step bytes
    // themselves. The two outputs agree only if the digest member matches too.
    EXPECT_EQ(text_of(build_exchange_receipt(c.session, e.request, util::sha256_hex(step), e.observation, e.facts)),
              text_of(util::serialize_json_value_bytes(
                  test_support::build_exchange_receipt_tree(c.session, e.request, step, e.observation, e.facts))));
  }
}

TEST(ExchangeReceipt, HasTheThirtySixMembersWhateverTheStep) {
  // There are 36 members for reads, writes and unclean exchanges alike. The fixed members checked
  // here hold the same value in every case, and tx_sha256 is the digest of the frame sent, not of
  // the request.
  for (const Exchange& exchange : {clean_read(), clean_write(), unclean_exchange()}) {
    const util::JsonValue receipt = receipt_json_of(exchange);
    EXPECT_EQ(receipt.as_object()->size(), 36u);
    EXPECT_EQ(*receipt.find("schema"), util::JsonValue("kestrane-exchange-receipt/2"));
    EXPECT_EQ(*receipt.find("native_flavour"), util::JsonValue("product"));
    EXPECT_EQ(*receipt.find("physical_plc_verified"), util::JsonValue(false));
    EXPECT_EQ(*receipt.find("control_eligible"), util::JsonValue(false));
    EXPECT_EQ(*receipt.find("tx_sha256"), util::JsonValue(util::sha256_hex(exchange.request.full_frame)));
    EXPECT_EQ(*receipt.find("original_step_sha256"),
              util::JsonValue(util::sha256_hex(serialize_step_request_bytes(exchange.request))));
  }
}

// An open sends no frame, so every frame member is null. Counts, hex and lists are still present,
// as zero, empty text and empty arrays rather than null.
TEST(ExchangeReceipt, CleanOpenLeavesEveryFrameMemberNull) {
  Observation connected;
  connected.opened = true;
  connected.outcome_known = true;
  const StepRequest open = open_step();
  const util::JsonValue receipt = built(session(), open, connected, {});
  EXPECT_EQ(*receipt.find("action"), util::JsonValue("open"));
  EXPECT_EQ(*receipt.find("outcome"), util::JsonValue("COMPLETE"));
  for (const char* key : {"error_code", "frame_id", "frame_kind", "tx_sha256", "tx_accepted", "native_close",
                          "native_error", "grammar_close_status", "rx_len_profile_success", "write_confirmation_id"}) {
    EXPECT_TRUE(receipt.find(key)->is_null()) << key;
  }
  EXPECT_EQ(*receipt.find("tx_len"), util::JsonValue(0u));
  EXPECT_EQ(*receipt.find("rx_hex"), util::JsonValue(""));
  EXPECT_EQ(*receipt.find("send_calls"), util::JsonValue(util::JsonArray{}));
  EXPECT_EQ(*receipt.find("recv_calls"), util::JsonValue(util::JsonArray{}));
  EXPECT_EQ(*receipt.find("quarantined_resource_identifiers"), util::JsonValue(util::JsonArray{}));
}

TEST(ExchangeReceipt, CloseReportsItsGrammarStatusAndAnIncompleteOneAsTheErrorCode) {
  struct Case {
    GrammarCloseStatus status;
    std::optional<std::string> fault;
    const char* outcome;
    util::JsonValue error_code;
    const char* status_text;
  };
  // A status other than complete becomes the error code. A fault takes the error code instead and
  // turns the outcome to UNKNOWN even though outcome_known is set, while grammar_close_status
  // still reports the status.
  const Case cases[] = {
      {GrammarCloseStatus::complete, std::nullopt, "COMPLETE", nullptr, "COMPLETE"},
      {GrammarCloseStatus::read_incomplete_at_close, std::nullopt, "COMPLETE", "READ_INCOMPLETE_AT_CLOSE",
       "READ_INCOMPLETE_AT_CLOSE"},
      {GrammarCloseStatus::write_not_executed_at_close, std::nullopt, "COMPLETE", "WRITE_NOT_EXECUTED_AT_CLOSE",
       "WRITE_NOT_EXECUTED_AT_CLOSE"},
      {GrammarCloseStatus::write_unconfirmed_at_close, std::nullopt, "COMPLETE", "WRITE_UNCONFIRMED_AT_CLOSE",
       "WRITE_UNCONFIRMED_AT_CLOSE"},
      // The fault comes first.
      {GrammarCloseStatus::read_incomplete_at_close, "RX_TRAILING_BYTES_AT_CLOSE", "UNKNOWN",
       "RX_TRAILING_BYTES_AT_CLOSE", "READ_INCOMPLETE_AT_CLOSE"},
  };
  StepRequest close = open_step();
  close.action = StepAction::close;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_text);
    Observation released;
    released.closed = true;
    released.outcome_known = true;
    released.fault = c.fault;
    released.close = CloseFacts{true, 0, std::nullopt, true, 0, 412};
    ReceiptStepFacts facts;
    facts.close_status = c.status;
    const util::JsonValue receipt = built(session(), close, released, facts);
    EXPECT_EQ(*receipt.find("action"), util::JsonValue("close"));
    EXPECT_EQ(*receipt.find("outcome"), util::JsonValue(c.outcome));
    EXPECT_EQ(*receipt.find("error_code"), c.error_code);
    EXPECT_EQ(*receipt.find("grammar_close_status"), util::JsonValue(c.status_text));
    // native_close is the close facts' own value form, so the receipt adds nothing to it and drops
    // nothing from it.
    EXPECT_EQ(*receipt.find("native_close"), released.close->to_value());
  }
}

TEST(ExchangeReceipt, NativeCallIdJoinsJournalProcessAndSequence) {
  Exchange exchange = clean_read();
  exchange.request.sequence = 7;
  // native_call_id joins the session's first text, the process id and the sequence with colons.
  EXPECT_EQ(*receipt_json_of(exchange).find("native_call_id"),
            util::JsonValue("5d0c3f2a9b8e7d6c5b4a39281706f5e4:4242:7"));
  ReceiptSession other = session();
  other.process_id = 4294967295u;
  exchange.request.sequence = 64;
  // 4294967295, the largest uint32, is printed in full as unsigned decimal.
  EXPECT_EQ(*receipt_json_of(exchange, other).find("native_call_id"),
            util::JsonValue("5d0c3f2a9b8e7d6c5b4a39281706f5e4:4294967295:64"));
}

// The longest receipt a step can realistically give: both call lists full,
// every call failed with an error number, the longest response, identifiers
// of 128 characters, times of a session far beyond its 5 s budget.
TEST(ExchangeReceipt, LargestRealisticReceiptFitsTheJournal) {
  const std::string id128(128, 'i');
  StepRequest request = read_step();
  request.operation_id = id128;
  request.io_id = id128;
  request.frame_id = id128;
  request.frame_kind = profile::FrameKind::write_word_D;
  request.confirmation_id = id128;
  request.epoch = std::numeric_limits<std::uint64_t>::max();
  request.sequence = 64;
  request.full_frame.assign(87, 0xff);
  // Every call is a failure carrying the widest values: int32 minimum as its error and eight-digit
  // times.
  const CallRecord slow_failure{false, 131, -1, std::numeric_limits<std::int32_t>::min(), 99'999'999, 99'999'999};
  Observation observation;
  observation.tx_len = 87;
  observation.tx_accepted = 87;
  observation.send_calls.assign(profile::kExchangeCallCap, slow_failure);
  observation.recv_calls.assign(profile::kExchangeCallCap, slow_failure);
  // 2 * kMaxResponseBytes hex digits make the largest response in bytes, matching the profile
  // success length given in the facts below.
  observation.rx_hex.assign(2 * profile::kMaxResponseBytes, 'f');
  observation.rx_complete = true;
  observation.fault = "EXCHANGE_DEADLINE_OR_SETUP_BEFORE_RECV";
  observation.native_error = std::numeric_limits<std::int32_t>::min();
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  observation.close = CloseFacts{false, -1, std::numeric_limits<std::int32_t>::min(), false, most, most};
  ReceiptSession quarantined = session();
  quarantined.process_id = std::numeric_limits<std::uint32_t>::max();
  quarantined.quarantined_resource_ids.assign(4, most);
  const ReceiptStepFacts facts{profile::kMaxResponseBytes, GrammarCloseStatus::write_unconfirmed_at_close, 99'999'999,
                               99'999'999, 99'999'999};

  const util::Bytes bytes = build_exchange_receipt(quarantined, request, step_sha256_of(request), observation, facts);
  // Both the raw size and the hex form, at two digits per byte, are checked against their own
  // bounds.
  EXPECT_LE(bytes.size(), kMaxReceiptBytes);
  EXPECT_LE(util::encode_hex_lower(bytes).size(), kMaxReceiptHexChars);
  // The measured size is recorded as a test property for the report.
  RecordProperty("largest_receipt_bytes", static_cast<int>(bytes.size()));
}

}  // namespace
}  // namespace kestrane::journal::testing

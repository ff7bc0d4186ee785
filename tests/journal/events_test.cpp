/*
 * Tests how each journal Event is written inside an envelope line and read back by the strict line
 * parser. Every line shares one prefix of schema, log id, sequence 3 and a previous digest of
 * zeros, followed by the event with its record tag first. event_variant_from_name maps each tag to
 * its alternative's index. The strict parser takes only the written form, while the lenient
 * from_json_bytes reader takes some reordered or loosened lines, which shows the strictness comes
 * from the line check.
 */
#include "journal/events.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "step_samples.h"
#include "support/test_text.h"

namespace kestrane::journal::testing {
namespace {

using test_support::replaced;
using test_support::text_of;

// Serves as previous_sha256 in every sample line.
const std::string kGenesis(64, '0');
const std::string kLinePrefix = R"({"schema":"kestrane-owner-journal/2","log_id":")" + kSampleLogId +
                                R"(","sequence":3,"previous_sha256":")" + kGenesis + R"(","record":)";

// Wraps an event's text in the shared prefix and closing brace, giving the line the writer should
// produce.
std::string line_of(const std::string& event_text) { return kLinePrefix + event_text + "}"; }

std::string line_bytes(const Event& event) {
  return text_of(
      util::serialize_record_bytes(JournalEnvelope{std::string(kJournalSchema), kSampleLogId, 3, kGenesis, event}));
}

// An observation with 4 bytes sent and 28 received, one call each, ending on the trailing-bytes
// fault. It is the payload of the observation event.
exchange::Observation trailing_bytes_observation() {
  exchange::Observation observation;
  observation.tx_len = 4;
  observation.tx_accepted = 4;
  observation.send_calls = {exchange::CallRecord{true, 4, 4, std::nullopt, 7, 9}};
  observation.recv_calls = {exchange::CallRecord{true, 28, 28, std::nullopt, 10, 12}};
  observation.rx_hex = "da0000ff";
  observation.rx_complete = true;
  observation.fault = "RX_TRAILING_BYTES_AFTER_COMPLETE_FRAME";
  observation.close = exchange::CloseFacts{true, 0, std::nullopt, true, 1, 412};
  return observation;
}

TEST(Events, EveryAlternativeWritesItsTagFirstAndReadsBackEqual) {
  const std::string request_text = text_of(serialize_step_request_bytes(read_step()));
  const std::string observation_text = text_of(util::serialize_record_bytes(trailing_bytes_observation()));
  struct Case {
    Event event;
    std::string text;
  };
  const Case cases[] = {
      {Event{Event::Intent{read_step(), "7b7d"}},
       R"({"record":"intent","request":)" + request_text + R"(,"original_step_hex":"7b7d"})"},
      {Event{Event::May{"io-4", kBindingSha256}},
       R"({"record":"may","io_id":"io-4","request_sha256":")" + kBindingSha256 + R"("})"},
      {Event{Event::Observation{"io-4", trailing_bytes_observation()}},
       R"({"record":"observation","io_id":"io-4","actual":)" + observation_text + "}"},
      {Event{Event::Receipt{"io-4", "7b7d"}}, R"({"record":"receipt","io_id":"io-4","receipt_hex":"7b7d"})"},
      {Event{Event::PolicyReject{"io-5", 5, kBindingSha256, "CONFIRMATION_MISSING", true}},
       R"({"record":"policy_reject","io_id":"io-5","sequence":5,"request_sha256":")" + kBindingSha256 +
           R"(","code":"CONFIRMATION_MISSING","fenced":true})"},
      {Event{Event::PolicyReject{"io-6", std::numeric_limits<std::uint64_t>::max(), "", "", false}},
       R"({"record":"policy_reject","io_id":"io-6","sequence":18446744073709551615,"request_sha256":"",)"
       R"("code":"","fenced":false})"},
      {Event{Event::Fence{"JOURNAL_STATE_RULE_REFUSED"}},
       R"({"record":"fence","reason":"JOURNAL_STATE_RULE_REFUSED"})"},
      {Event{Event::LocalCleanup{CleanupObservation{true, std::nullopt}}},
       R"({"record":"local_cleanup","observation":{"closed":true,"native_error":null}})"},
      {Event{Event::LocalCleanup{CleanupObservation{false, -10038}}},
       R"({"record":"local_cleanup","observation":{"closed":false,"native_error":-10038}})"},
      {Event{Event::LocalCleanupReceipt{"7b7d"}}, R"({"record":"local_cleanup_receipt","receipt_hex":"7b7d"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string line = line_bytes(c.event);
    EXPECT_EQ(line, line_of(c.text));
    const auto read = parse_strict_journal_line(util::as_bytes(line));
    ASSERT_TRUE(read);
    // Parsing yields an equal event of the same alternative, and writing it again yields the same
    // bytes.
    EXPECT_EQ(read->record, c.event);
    EXPECT_EQ(read->record.tag(), c.event.tag());
    EXPECT_EQ(read->sequence, 3u);
    EXPECT_EQ(line_bytes(read->record), line);
  }
}

TEST(Events, TagsNameTheirAlternativeExactly) {
  const char* tags[] = {"intent",        "may",   "observation",   "receipt",
                        "policy_reject", "fence", "local_cleanup", "local_cleanup_receipt"};
  // Each tag's position in this list is the index of its alternative.
  for (std::size_t i = 0; i < std::size(tags); ++i) EXPECT_EQ(event_variant_from_name(tags[i]), i) << tags[i];
  // Other letter cases, near spellings, a leading blank, a dash for the underscore and the key
  // name itself are all refused.
  for (const char* other : {"", "Intent", "MAY", "fences", "polic_reject", " fence", "local-cleanup", "record"}) {
    EXPECT_FALSE(event_variant_from_name(other)) << other;
  }
}

TEST(Events, StoredLinesOtherThanTheWrittenFormAreRefused) {
  struct Case {
    const char* name;
    std::string event_text;
    bool lenient_reads;  // the reader alone takes it; the line check never does
  };
  const std::string base = R"({"record":"policy_reject","io_id":"io-5","sequence":5,"request_sha256":"ab",)"
                           R"("code":"CONFIRMATION_MISSING","fenced":true})";
  const std::string cleanup = R"({"record":"local_cleanup","observation":{"closed":false,"native_error":-5}})";
  const Case cases[] = {
      {"tag not first",
       replaced(replaced(base, R"("record":"policy_reject",)", ""), R"("fenced":true)",
                R"("fenced":true,"record":"policy_reject")"),
       true},
      {"fields in another order", replaced(base, R"("io_id":"io-5","sequence":5,)", R"("sequence":5,"io_id":"io-5",)"),
       true},
      {"a blank before a field", replaced(base, R"(,"code")", R"(, "code")"), true},
      {"native_error left out", replaced(cleanup, R"(,"native_error":-5)", ""), true},
      {"unknown tag", replaced(base, R"("policy_reject")", R"("policy_rejected")"), false},
      {"tag in upper case", replaced(base, R"("policy_reject")", R"("POLICY_REJECT")"), false},
      {"tag missing a character", replaced(base, R"("policy_reject")", R"("policy_rejec")"), false},
      {"tag not a string", replaced(base, R"("policy_reject")", "5"), false},
      {"tag missing", replaced(base, R"("record":"policy_reject",)", ""), false},
      {"tag twice", replaced(base, R"("io_id")", R"("record":"policy_reject","io_id")"), false},
      {"an extra member", replaced(base, R"("fenced":true)", R"("fenced":true,"note":"")"), false},
      {"a field of another alternative", replaced(base, R"("fenced":true)", R"("fenced":true,"reason":"X")"), false},
      {"a field missing", replaced(base, R"(,"fenced":true)", ""), false},
      {"sequence quoted", replaced(base, R"("sequence":5)", R"("sequence":"5")"), false},
      {"sequence with a fraction", replaced(base, R"("sequence":5)", R"("sequence":5.0)"), false},
      {"sequence with an exponent", replaced(base, R"("sequence":5)", R"("sequence":5e0)"), false},
      {"sequence negative", replaced(base, R"("sequence":5)", R"("sequence":-5)"), false},
      {"sequence beyond 64 bits", replaced(base, R"("sequence":5)", R"("sequence":18446744073709551616)"), false},
      {"fenced as a number", replaced(base, R"("fenced":true)", R"("fenced":1)"), false},
      {"native_error beyond 32 bits", replaced(cleanup, "-5", "-2147483649"), false},
      {"closed missing", replaced(cleanup, R"("closed":false,)", ""), false},
      {"the event as an array", R"(["policy_reject","io-5",5,"ab","CONFIRMATION_MISSING",true])", false},
      {"the event as a text", R"("policy_reject")", false},
  };
  // Both base lines parse strictly, so each refusal below comes from its edit alone.
  ASSERT_TRUE(parse_strict_journal_line(util::as_bytes(line_of(base))));
  ASSERT_TRUE(parse_strict_journal_line(util::as_bytes(line_of(cleanup))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = line_of(c.event_text);
    // The plain reader's result must match lenient_reads. It accepts a moved tag, reordered
    // fields, a blank before a field and a missing native_error.
    EXPECT_EQ(util::from_json_bytes<JournalEnvelope>(util::as_bytes(line)).has_value(), c.lenient_reads);
    // The strict parser refuses every edited line.
    EXPECT_FALSE(parse_strict_journal_line(util::as_bytes(line)));
  }
}

}  // namespace
}  // namespace kestrane::journal::testing

/*
 * Checks the journal form of an Observation and its parts. The record writer emits every field in
 * declaration order, with null for an empty optional, while the to_value forms of CallRecord and
 * CloseFacts emit their keys sorted. ends_clean needs a known outcome and no fault. A strict parse
 * of the written text reads back an equal value even at integer extremes, and the last cases
 * separate what the lenient reader still accepts from what the strict form refuses.
 */
#include "exchange/observation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/test_text.h"
#include "util/json_record.h"
#include "util/json_writer.h"

namespace kestrane::exchange {
namespace {

using test_support::replaced;
using test_support::text_of;

std::string compact(const Observation& observation) { return text_of(util::serialize_record_bytes(observation)); }

std::string value_text(const util::JsonValue& value) { return text_of(util::serialize_json_value_bytes(value)); }

// An exchange whose second send call failed after it was issued, with the
// socket closed at once and its release unconfirmed: every kind of field.
Observation failed_exchange() {
  // The first send asks for all 73 bytes and takes 40, so the second asks for the 33 left and
  // fails with -10054. tx_accepted stays empty and so prints null. The close facts carry an error
  // with no confirmed release, and the largest 64-bit identifier shows that the unsigned value
  // prints in full.
  Observation observation;
  observation.tx_len = 73;
  observation.send_calls = {CallRecord{true, 73, 40, std::nullopt, 100, 180},
                            CallRecord{true, 33, -1, -10054, 190, 260}};
  observation.fault = "NATIVE_SEND_FAILED";
  observation.native_error = -10054;
  observation.close = CloseFacts{false, -1, 10038, false, std::nullopt, std::numeric_limits<std::uint64_t>::max()};
  return observation;
}

// Keys appear in the order the fields are declared, not sorted, and signed values such as -1 and
// -10054 keep their sign; the strict and refusal cases below all start from this text.
const std::string kFailedExchangeText =
    R"({"opened":false,"closed":false,"tx_len":73,"tx_accepted":null,)"
    R"("send_calls":[{"issued":true,"requested":73,"returned":40,"errno":null,"before_us":100,"after_us":180},)"
    R"({"issued":true,"requested":33,"returned":-1,"errno":-10054,"before_us":190,"after_us":260}],)"
    R"("recv_calls":[],"rx_hex":"","rx_complete":false,"outcome_known":false,"fault":"NATIVE_SEND_FAILED",)"
    R"("native_error":-10054,"close":{"shutdown_succeeded":false,"raw_return":-1,"native_error":10038,)"
    R"("released_confirmed":false,"unread_rx_bytes":null,"resource_identifier":18446744073709551615}})";

// Only opened and outcome_known are set, so the rest print their defaults of zero, empty arrays,
// false and null; with no fault the observation already counts as clean.
TEST(Observation, CompactTextOfAnOpenThatConnected) {
  Observation observation;
  observation.opened = true;
  observation.outcome_known = true;
  EXPECT_TRUE(observation.ends_clean());
  EXPECT_EQ(compact(observation),
            R"({"opened":true,"closed":false,"tx_len":0,"tx_accepted":null,"send_calls":[],"recv_calls":[],)"
            R"("rx_hex":"","rx_complete":false,"outcome_known":true,"fault":null,"native_error":null,"close":null})");
}

TEST(Observation, CompactTextKeepsEveryFieldInOrderWithSignedNumbers) {
  EXPECT_EQ(compact(failed_exchange()), kFailedExchangeText);
  EXPECT_FALSE(failed_exchange().ends_clean());
}

// A default observation is not clean because its outcome is unknown, and a fault keeps it from
// being clean even once the outcome is known.
TEST(Observation, CleanOnlyWhenTheOutcomeIsKnownWithoutAFault) {
  Observation observation;
  EXPECT_FALSE(observation.ends_clean());
  observation.outcome_known = true;
  observation.fault = "RX_TRAILING_BYTES_AT_CLOSE";
  EXPECT_FALSE(observation.ends_clean());
}

// The value forms sort their keys, so errno comes before issued and native_error before
// raw_return, unlike the declaration order of the record text.
TEST(Observation, ValueFormsPrintTheSameMembersInKeyOrder) {
  const Observation observation = failed_exchange();
  EXPECT_EQ(value_text(observation.send_calls[1].to_value()),
            R"({"after_us":260,"before_us":190,"errno":-10054,"issued":true,"requested":33,"returned":-1})");
  EXPECT_EQ(value_text(CallRecord{false, 87, -1, std::nullopt, 5, 5}.to_value()),
            R"({"after_us":5,"before_us":5,"errno":null,"issued":false,"requested":87,"returned":-1})");
  EXPECT_EQ(value_text(observation.close->to_value()),
            R"({"native_error":10038,"raw_return":-1,"released_confirmed":false,)"
            R"("resource_identifier":18446744073709551615,"shutdown_succeeded":false,"unread_rx_bytes":null})");
  EXPECT_EQ(value_text(CloseFacts{true, 0, std::nullopt, true, 3, 412}.to_value()),
            R"({"native_error":null,"raw_return":0,"released_confirmed":true,"resource_identifier":412,)"
            R"("shutdown_succeeded":true,"unread_rx_bytes":3})");
}

TEST(Observation, StrictTextReadsBackEqual) {
  const auto read = util::parse_strict_record<Observation>(util::as_bytes(kFailedExchangeText));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, failed_exchange());

  // Each signed field is pushed to a limit of its type, the 64-bit minimum and maximum for
  // returned and raw_return and the 32-bit ones for errno and native_error, to show the text keeps
  // every digit.
  Observation extremes = failed_exchange();
  extremes.send_calls[0].returned = std::numeric_limits<std::int64_t>::min();
  extremes.send_calls[0].error_number = std::numeric_limits<std::int32_t>::min();
  extremes.close->raw_return = std::numeric_limits<std::int64_t>::max();
  extremes.native_error = std::numeric_limits<std::int32_t>::max();
  const auto again = util::parse_strict_record<Observation>(util::serialize_record_bytes(extremes));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, extremes);
}

TEST(Observation, ReaderAndStrictFormRefusals) {
  struct Case {
    const char* name;
    std::string text;
    bool lenient_reads;  // the reader alone takes it; the strict form never does
  };
  const std::string& base = kFailedExchangeText;
  // The lenient reader rejects unknown keys, integers out of range or written as fractions, wrong
  // types and a missing required key. It takes a missing optional key, keys in another order, the
  // close facts as a positional array and a space after a colon, all of which the strict form
  // refuses.
  const Case cases[] = {
      {"extra key", replaced(base, R"("opened":false,)", R"("opened":false,"extra":1,)"), false},
      {"extra key in a call record", replaced(base, R"("returned":40,)", R"("returned":40,"extra":1,)"), false},
      {"extra key in the close facts", replaced(base, R"("raw_return":-1,)", R"("raw_return":-1,"x":0,)"), false},
      {"errno beyond 32 bits", replaced(base, R"("errno":-10054)", R"("errno":-2147483649)"), false},
      {"native_error beyond 32 bits", replaced(base, R"("native_error":-10054)", R"("native_error":2147483648)"),
       false},
      {"returned below 64 bits", replaced(base, R"("returned":-1)", R"("returned":-9223372036854775809)"), false},
      {"requested negative", replaced(base, R"("requested":73)", R"("requested":-73)"), false},
      {"resource id beyond 64 bits", replaced(base, "18446744073709551615", "18446744073709551616"), false},
      {"tx_accepted as text", replaced(base, R"("tx_accepted":null)", R"("tx_accepted":"0")"), false},
      {"fault as a number", replaced(base, R"("fault":"NATIVE_SEND_FAILED")", R"("fault":1)"), false},
      {"errno as a fraction", replaced(base, R"("errno":-10054)", R"("errno":-10054.0)"), false},
      {"missing required key", replaced(base, R"("rx_complete":false,)", ""), false},
      {"missing optional key", replaced(base, R"("tx_accepted":null,)", ""), true},
      {"keys reordered", replaced(base, R"("opened":false,"closed":false,)", R"("closed":false,"opened":false,)"),
       true},
      {"close facts as an array",
       replaced(base,
                R"({"shutdown_succeeded":false,"raw_return":-1,"native_error":10038,)"
                R"("released_confirmed":false,"unread_rx_bytes":null,"resource_identifier":18446744073709551615})",
                R"([false,-1,10038,false,null,18446744073709551615])"),
       true},
      {"blank after a colon", replaced(base, R"("tx_len":73)", R"("tx_len": 73)"), true},
  };
  // Each case is read twice, once leniently against its expected result and once strictly, where
  // it must fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::from_json_bytes<Observation>(util::as_bytes(c.text)).has_value(), c.lenient_reads);
    EXPECT_FALSE(util::parse_strict_record<Observation>(util::as_bytes(c.text)));
  }
}

}  // namespace
}  // namespace kestrane::exchange

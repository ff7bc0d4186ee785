/*
 * Tests the step request record: its compact serialized text, a strict parser that takes only that
 * text while the lenient tree reader takes more forms, the ParsedStep reader's size bound and
 * refusal codes, the ordered validation rules, field-wise equality and the action names. Each
 * table test runs its cases under SCOPED_TRACE, so a failure names its case. Strict parsing is
 * also checked to round-trip: any text it accepts serializes back to the same bytes.
 */
#include "journal/step_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "step_samples.h"
#include "support/result_code.h"
#include "support/test_text.h"
#include "util/json_writer.h"

namespace kestrane::journal::testing {
namespace {

using test_support::replaced;
using test_support::text_of;

// The serialized text of read_step(): keys in declaration order, no blanks, null for the absent
// confirmation_id, and the frame as an array of decimal bytes. Later cases are built by substring
// replacement on this text, so each fragment they replace must appear in it verbatim.
const std::string kReadStepText = R"({"binding_sha256":")" + kBindingSha256 +
                                  R"(","operation_id":"op-7","epoch":2,"sequence":4,"io_id":"io-4",)"
                                  R"("action":"exchange","frame_id":"frame-4","frame_kind":"read_D",)"
                                  R"("full_frame":[87,1,1,0],"expected_rx_len":59,"confirmation_id":null})";

TEST(StepRequest, TextFormIsTheCompactRecordInDeclarationOrder) {
  EXPECT_EQ(text_of(serialize_step_request_bytes(read_step())), kReadStepText);
  // An open step writes each absent optional as null and its empty frame as [], so its text still
  // has all eleven keys.
  EXPECT_EQ(text_of(serialize_step_request_bytes(open_step())),
            R"({"binding_sha256":")" + kBindingSha256 +
                R"(","operation_id":"op-7","epoch":2,"sequence":1,"io_id":"io-1","action":"open",)"
                R"("frame_id":null,"frame_kind":null,"full_frame":[],"expected_rx_len":null,"confirmation_id":null})");
}

TEST(StepRequest, StrictReadTakesOnlyTheTextForm) {
  struct Case {
    const char* name;
    std::string text;
    bool lenient_reads;  // the reader alone takes it
    bool strict_reads;
  };
  const std::string& base = kReadStepText;
  // Removes frame_id, frame_kind, expected_rx_len and confirmation_id. Each removed fragment
  // includes its neighbouring comma, so what is left is still well-formed JSON ending in
  // "[87,1,1,0]}".
  const std::string all_optional_left_out =
      replaced(replaced(replaced(replaced(base, R"("frame_id":"frame-4",)", ""), R"("frame_kind":"read_D",)", ""),
                        R"(,"expected_rx_len":59)", ""),
               R"(,"confirmation_id":null)", "");
  // The cases fall into three groups. Both readers take the text form and an epoch at the 64-bit
  // maximum. Only the lenient reader takes missing optional keys, reordered keys, the array form,
  // blanks, a non-canonical escape and the action as an object. Both refuse unknown or numeric
  // enum values, extra, repeated or missing keys, and numbers outside their type's range or form.
  const Case cases[] = {
      {"the text form", base, true, true},
      {"the largest epoch", replaced(base, R"("epoch":2)", R"("epoch":18446744073709551615)"), true, true},
      {"optional keys left out", all_optional_left_out, true, false},
      {"one null key left out", replaced(base, R"(,"confirmation_id":null)", ""), true, false},
      {"keys reordered", replaced(base, R"("epoch":2,"sequence":4)", R"("sequence":4,"epoch":2)"), true, false},
      {"array form",
       R"([")" + kBindingSha256 + R"(","op-7",2,4,"io-4","exchange","frame-4","read_D",[87,1,1,0],59,null])", true,
       false},
      {"a blank after a colon", replaced(base, R"("epoch":2)", R"("epoch": 2)"), true, false},
      {"a trailing line feed", base + "\n", true, false},
      {"an escape the writer would not write", replaced(base, R"("io_id":"io-4")", R"("io_id":"io\u002d4")"), true,
       false},
      {"action as an object", replaced(base, R"("action":"exchange")", R"("action":{"exchange":null})"), true, false},
      {"action as its index", replaced(base, R"("action":"exchange")", R"("action":1)"), false, false},
      {"action unknown", replaced(base, R"("action":"exchange")", R"("action":"Exchange")"), false, false},
      {"frame kind as its index", replaced(base, R"("frame_kind":"read_D")", R"("frame_kind":5)"), false, false},
      {"frame kind unknown", replaced(base, R"("frame_kind":"read_D")", R"("frame_kind":"read_Z")"), false, false},
      {"an extra key", replaced(base, R"("io_id":"io-4",)", R"("io_id":"io-4","note":"",)"), false, false},
      {"a repeated key", replaced(base, R"("io_id":"io-4",)", R"("io_id":"io-4","io_id":"io-4",)"), false, false},
      {"a required key missing", replaced(base, R"("io_id":"io-4",)", ""), false, false},
      {"a leading zero", replaced(base, R"("epoch":2)", R"("epoch":02)"), false, false},
      {"a negative epoch", replaced(base, R"("epoch":2)", R"("epoch":-2)"), false, false},
      {"an epoch beyond 64 bits", replaced(base, R"("epoch":2)", R"("epoch":18446744073709551616)"), false, false},
      {"a frame byte above 255", replaced(base, "[87,1,1,0]", "[87,1,256,0]"), false, false},
      {"a frame byte as a fraction", replaced(base, "[87,1,1,0]", "[87,1,1.0,0]"), false, false},
      {"expected_rx_len beyond 32 bits", replaced(base, R"("expected_rx_len":59)", R"("expected_rx_len":4294967296)"),
       false, false},
      {"a sequence as text", replaced(base, R"("sequence":4)", R"("sequence":"4")"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // from_json_bytes is the lenient tree reader; checking it on every case records which forms
    // only strict parsing refuses.
    EXPECT_EQ(util::from_json_bytes<StepRequest>(util::as_bytes(c.text)).has_value(), c.lenient_reads);
    const auto strict = parse_strict_step_request(util::as_bytes(c.text));
    // ASSERT ends the test at the first mismatch, so a strict result of the wrong kind is never
    // dereferenced below.
    ASSERT_EQ(strict.has_value(), c.strict_reads);
    if (strict) {
      // Each text that strict parsing accepts must serialize back to identical bytes, so every
      // request has a single strict spelling.
      EXPECT_EQ(serialize_step_request_bytes(*strict), util::Bytes(c.text.begin(), c.text.end()));
    }
  }
  // Beyond the round trip, the strictly parsed text form must equal the sample request field by
  // field.
  EXPECT_EQ(parse_strict_step_request(util::as_bytes(base)), read_step());
}

// The length is checked before parsing. Zero bytes, or more than 8,192 bytes, give
// ORIGINAL_STEP_BYTES_BOUND whatever the content. 8,192 blanks pass the bound and then fail strict
// parsing with STRICT_STEP_INVALID, so the limit of 8,192 is inclusive.
TEST(StepRequest, ParsedStepHoldsTheBytesAndTheirRequestOrRefusesInOrder) {
  struct Case {
    const char* name;
    std::string text;
    const char* code;  // "OK" when read
  };
  const std::string& base = kReadStepText;
  const Case cases[] = {
      {"the text form", base, "OK"},
      {"no bytes", "", "ORIGINAL_STEP_BYTES_BOUND"},
      {"8,193 bytes of anything", std::string(8'193, ' '), "ORIGINAL_STEP_BYTES_BOUND"},
      {"8,192 bytes that are no step", std::string(8'192, ' '), "STRICT_STEP_INVALID"},
      {"the text form and a line feed", base + "\n", "STRICT_STEP_INVALID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto step = ParsedStep::read(util::as_bytes(c.text));
    EXPECT_EQ(test_support::code_of(step), c.code);
    // Only the text-form case reaches here: the parsed step keeps the exact input bytes alongside
    // the decoded request.
    if (!step) continue;
    EXPECT_EQ(text_of(step->bytes()), c.text);
    EXPECT_EQ(step->request(), read_step());
  }
}

// Takes the request by value, applies the change to that copy and returns it, so each case is
// derived from a sample without altering the sample.
StepRequest with(StepRequest request, const std::function<void(StepRequest&)>& change) {
  change(request);
  return request;
}

// The rules run in a fixed order. Identity and bounds come first and give STEP_IDENTITY_OR_BOUND;
// action shape comes next and gives STEP_ACTION_SHAPE. A request that breaks both reports the
// first, as the "epoch 0 and a shape fault" case shows.
TEST(StepRequest, ValidateStepGivesTheFirstFailingRulesCode) {
  struct Case {
    const char* name;
    StepRequest request;
    const char* code;  // nullptr: valid
  };
  const std::string id128(128, 'a');
  const std::string id129(129, 'a');
  const StepRequest read = read_step();
  const StepRequest open = open_step();
  // Built from the open step with only the action changed, so the close also carries no frame id,
  // kind, frame, expected length or confirmation.
  const StepRequest close = with(open, [](StepRequest& r) { r.action = StepAction::close; });
  // Keeps the read's frame and changes only its kind to a word write, which then requires a
  // confirmation id; the read case shows that a read with one is refused.
  const StepRequest write = with(read, [](StepRequest& r) {
    r.frame_kind = profile::FrameKind::write_word_D;
    r.confirmation_id = "conf-1";
  });
  // The valid cases sit on the limits: 128-character identifiers, an 87-byte frame, and expected
  // response lengths of 1 and 131. The failing cases step just past them, to 129 characters, 88
  // bytes, 0 and 132. The digest must be 64 characters with no upper-case letter.
  const Case cases[] = {
      {"a read", read, nullptr},
      {"an open", open, nullptr},
      {"a close", close, nullptr},
      {"a write with its confirmation", write, nullptr},
      {"a bit write with an empty confirmation id",
       with(write,
            [](StepRequest& r) {
              // For a write, an empty confirmation id still counts as present and is valid; a
              // close with an empty one is refused, because the shape rule checks presence, not
              // content.
              r.frame_kind = profile::FrameKind::write_bit_M;
              r.confirmation_id = "";
            }),
       nullptr},
      {"128-character identifiers",
       with(read,
            [&](StepRequest& r) {
              r.operation_id = id128;
              r.io_id = id128;
              r.frame_id = id128;
            }),
       nullptr},
      {"an 87-byte frame", with(read, [](StepRequest& r) { r.full_frame.assign(87, 0); }), nullptr},
      {"a response of 131 bytes", with(read, [](StepRequest& r) { r.expected_rx_len = 131; }), nullptr},
      {"a response of 1 byte", with(read, [](StepRequest& r) { r.expected_rx_len = 1; }), nullptr},
      // Identity and bounds, before any shape rule.
      {"digest with an upper-case letter", with(read, [](StepRequest& r) { r.binding_sha256[5] = 'A'; }),
       "STEP_IDENTITY_OR_BOUND"},
      {"digest of 63 characters", with(read, [](StepRequest& r) { r.binding_sha256.pop_back(); }),
       "STEP_IDENTITY_OR_BOUND"},
      {"digest of 65 characters", with(read, [](StepRequest& r) { r.binding_sha256 += "0"; }),
       "STEP_IDENTITY_OR_BOUND"},
      {"empty operation id", with(read, [](StepRequest& r) { r.operation_id.clear(); }), "STEP_IDENTITY_OR_BOUND"},
      {"operation id of 129", with(read, [&](StepRequest& r) { r.operation_id = id129; }), "STEP_IDENTITY_OR_BOUND"},
      {"operation id with a space", with(read, [](StepRequest& r) { r.operation_id = "op 7"; }),
       "STEP_IDENTITY_OR_BOUND"},
      {"empty io id", with(read, [](StepRequest& r) { r.io_id.clear(); }), "STEP_IDENTITY_OR_BOUND"},
      {"io id of 129", with(read, [&](StepRequest& r) { r.io_id = id129; }), "STEP_IDENTITY_OR_BOUND"},
      {"io id with a space", with(read, [](StepRequest& r) { r.io_id = "io 4"; }), "STEP_IDENTITY_OR_BOUND"},
      {"io id with a slash", with(read, [](StepRequest& r) { r.io_id = "io/4"; }), "STEP_IDENTITY_OR_BOUND"},
      {"epoch 0", with(read, [](StepRequest& r) { r.epoch = 0; }), "STEP_IDENTITY_OR_BOUND"},
      {"sequence 0", with(open, [](StepRequest& r) { r.sequence = 0; }), "STEP_IDENTITY_OR_BOUND"},
      {"epoch 0 and a shape fault",
       with(read,
            [](StepRequest& r) {
              r.epoch = 0;
              r.full_frame.clear();
            }),
       "STEP_IDENTITY_OR_BOUND"},
      // An exchange's shape.
      {"exchange without frame id", with(read, [](StepRequest& r) { r.frame_id.reset(); }), "STEP_ACTION_SHAPE"},
      {"exchange with an empty frame id", with(read, [](StepRequest& r) { r.frame_id = ""; }), "STEP_ACTION_SHAPE"},
      {"exchange with a frame id of 129", with(read, [&](StepRequest& r) { r.frame_id = id129; }), "STEP_ACTION_SHAPE"},
      {"exchange with a frame id with a slash", with(read, [](StepRequest& r) { r.frame_id = "f/4"; }),
       "STEP_ACTION_SHAPE"},
      {"exchange without frame kind", with(read, [](StepRequest& r) { r.frame_kind.reset(); }), "STEP_ACTION_SHAPE"},
      {"exchange with an empty frame", with(read, [](StepRequest& r) { r.full_frame.clear(); }), "STEP_ACTION_SHAPE"},
      {"exchange with an 88-byte frame", with(read, [](StepRequest& r) { r.full_frame.assign(88, 0); }),
       "STEP_ACTION_SHAPE"},
      {"exchange without expected length", with(read, [](StepRequest& r) { r.expected_rx_len.reset(); }),
       "STEP_ACTION_SHAPE"},
      {"exchange expecting 0 bytes", with(read, [](StepRequest& r) { r.expected_rx_len = 0; }), "STEP_ACTION_SHAPE"},
      {"exchange expecting 132 bytes", with(read, [](StepRequest& r) { r.expected_rx_len = 132; }),
       "STEP_ACTION_SHAPE"},
      {"a write without confirmation", with(write, [](StepRequest& r) { r.confirmation_id.reset(); }),
       "STEP_ACTION_SHAPE"},
      {"a read with a confirmation", with(read, [](StepRequest& r) { r.confirmation_id = "conf-1"; }),
       "STEP_ACTION_SHAPE"},
      // Open and close carry no frame.
      {"open expecting 0 bytes", with(open, [](StepRequest& r) { r.expected_rx_len = 0; }), "STEP_ACTION_SHAPE"},
      {"open with a frame", with(open, [](StepRequest& r) { r.full_frame = {90}; }), "STEP_ACTION_SHAPE"},
      {"open with a frame kind", with(open, [](StepRequest& r) { r.frame_kind = profile::FrameKind::initial; }),
       "STEP_ACTION_SHAPE"},
      {"close with a frame id", with(close, [](StepRequest& r) { r.frame_id = "frame-9"; }), "STEP_ACTION_SHAPE"},
      {"close with an empty confirmation id", with(close, [](StepRequest& r) { r.confirmation_id = ""; }),
       "STEP_ACTION_SHAPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto valid = validate_step(c.request);
    if (c.code == nullptr) {
      // On an unexpected failure the error is streamed into the message, so the report shows which
      // rule fired.
      EXPECT_TRUE(valid) << valid.error();
    } else {
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().code, c.code);
      // These are rule failures found in memory, so none of them carries an OS error.
      EXPECT_FALSE(valid.error().os_error);
    }
  }
}

// Optional fields compare presence as well as value: an empty confirmation id differs from none,
// and a missing frame kind differs from read_D.
TEST(StepRequest, EqualOnlyWhenEveryFieldIs) {
  EXPECT_EQ(read_step(), read_step());
  StepRequest empty_confirmation = read_step();
  empty_confirmation.confirmation_id = "";
  EXPECT_NE(empty_confirmation, read_step());
  StepRequest other_frame = read_step();
  other_frame.full_frame.back() = 1;
  EXPECT_NE(other_frame, read_step());
  StepRequest no_kind = read_step();
  no_kind.frame_kind.reset();
  EXPECT_NE(no_kind, read_step());
}

// Actions serialize as their lower-case names, the strings used for "action" in the text forms
// above; the readers refuse numeric indices.
TEST(StepRequest, ActionValuesAreTheirNames) {
  EXPECT_EQ(step_action_to_value(StepAction::open), util::JsonValue("open"));
  EXPECT_EQ(step_action_to_value(StepAction::exchange), util::JsonValue("exchange"));
  EXPECT_EQ(step_action_to_value(StepAction::close), util::JsonValue("close"));
}

}  // namespace
}  // namespace kestrane::journal::testing

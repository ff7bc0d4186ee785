/*
 * Tests the typed record layer on the sample records. serialize_record_bytes writes each field as
 * an object member in the order json_fields declares; from_json_bytes and from_json_value read the
 * object or array form leniently; parse_strict_record also requires the input to be exactly the
 * bytes the writer would produce. A JsonKind specialization lets a new field kind such as HexTag
 * compose with optional and list fields, and record equality compares every declared field.
 */
#include "util/json_record.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/machines/sample_records.h"
#include "support/test_text.h"
#include "util/canonical_json.h"
#include "util/hex.h"

namespace kestrane::util {
namespace {

using test_support::SampleAction;
using test_support::SampleCall;
using test_support::SampleEnvelope;
using test_support::SampleRecord;

using test_support::text_of;

// Sets each field to an extreme of its type and makes every optional present, so the text shows
// each kind's largest or smallest written form.
SampleRecord full_record() {
  JsonObject extra;
  extra.insert_or_assign("b", JsonValue(-1));
  extra.insert_or_assign("a", JsonValue(JsonArray{JsonValue(0.5), JsonValue(nullptr)}));
  SampleRecord record;
  // The text holds a quote, a backslash followed by n, a real line feed and a two-byte character,
  // so the writer's escaping and raw UTF-8 are both exercised.
  record.text = "q\"b\\n\nl\xc3\xa9";
  record.port = 65535;
  record.length = 4294967295u;
  record.sequence = std::numeric_limits<std::uint64_t>::max();
  record.small = std::numeric_limits<std::int32_t>::min();
  record.big = std::numeric_limits<std::int64_t>::min();
  record.flag = true;
  record.note = "";
  record.maybe_port = 0;
  record.maybe_length = 0;
  record.maybe_count = 0;
  record.frame = {0, 10, 255};
  record.action = SampleAction::close;
  record.maybe_action = SampleAction::exchange;
  record.calls = {SampleCall{"send", -1, 10054}, SampleCall{"recv", 7, std::nullopt}};
  record.last = SampleCall{"close", 0, -5};
  record.maybe_call = SampleCall{"shutdown", 1, std::nullopt};
  // extra's members were inserted as b then a, but they are written sorted, as kFullText shows.
  record.extra = JsonValue(extra);
  return record;
}

// Record keys follow field declaration order, not byte order, while the free extra value's own
// members come out sorted.
const std::string kFullText =
    R"({"text":"q\"b\\n\nl)"
    "\xc3\xa9"
    R"(","port":65535,"length":4294967295,"sequence":18446744073709551615,"small":-2147483648,)"
    R"("big":-9223372036854775808,"flag":true,"note":"","maybe_port":0,"maybe_length":0,"maybe_count":0,)"
    R"("frame":[0,10,255],"action":"close","maybe_action":"exchange",)"
    R"("calls":[{"call":"send","returned":-1,"error":10054},{"call":"recv","returned":7,"error":null}],)"
    R"("last":{"call":"close","returned":0,"error":-5},"maybe_call":{"call":"shutdown","returned":1,"error":null},)"
    R"("extra":{"a":[0.5,null],"b":-1}})";

// A default SampleRecord writes zeros, empty texts and lists, the action open, null for each
// optional and an inner call holding its own defaults.
const std::string kEmptyText =
    R"({"text":"","port":0,"length":0,"sequence":0,"small":0,"big":0,"flag":false,"note":null,"maybe_port":null,)"
    R"("maybe_length":null,"maybe_count":null,"frame":[],"action":"open","maybe_action":null,"calls":[],)"
    R"("last":{"call":"","returned":0,"error":null},"maybe_call":null,"extra":null})";

TEST(RecordWriter, WritesEveryKindInDeclarationOrder) {
  EXPECT_EQ(text_of(serialize_record_bytes(full_record())), kFullText);
  EXPECT_EQ(text_of(serialize_record_bytes(SampleRecord{})), kEmptyText);
}

TEST(RecordWriter, WriteJsonFieldSeparatesMembersOfOneObject) {
  JsonWriter out;
  out.raw("{");
  // state records whether a member has already been written, so each later call puts a comma
  // before its key; write_json_fields spreads SampleCall's fields into the same object instead of
  // nesting them.
  JsonObjectState state;
  write_json_field(out, state, "record", std::string("fence"));
  write_json_fields(out, state, SampleCall{"c", -1, std::nullopt});
  write_json_field(out, state, "ids", std::vector<std::uint16_t>{1, 2});
  out.raw("}");
  EXPECT_EQ(text_of(out.bytes()), R"({"record":"fence","call":"c","returned":-1,"error":null,"ids":[1,2]})");
}

TEST(StrictRecord, RoundTripsEveryKind) {
  for (const SampleRecord& record : {full_record(), SampleRecord{}}) {
    const Bytes bytes = serialize_record_bytes(record);
    const auto back = parse_strict_record<SampleRecord>(bytes);
    ASSERT_TRUE(back) << text_of(bytes);
    EXPECT_EQ(*back, record);
    // Writing the parsed record again must reproduce the same bytes, so the round trip is exact in
    // both directions.
    EXPECT_EQ(serialize_record_bytes(*back), bytes);
  }
}

TEST(StrictRecord, GenericCarrierOfANestedRecord) {
  const SampleEnvelope<SampleCall> entry{"sample-log/1", 3, SampleCall{"send", 2, std::nullopt}};
  const Bytes bytes = serialize_record_bytes(entry);
  EXPECT_EQ(text_of(bytes),
            R"({"schema":"sample-log/1","sequence":3,"record":{"call":"send","returned":2,"error":null}})");
  // The nested record is written as an object under the record key and read back equal.
  EXPECT_EQ(parse_strict_record<SampleEnvelope<SampleCall>>(bytes), entry);
  // A refusal of the nested record's reader refuses the carrier.
  EXPECT_FALSE(from_json_bytes<SampleEnvelope<SampleCall>>(
      as_bytes(R"({"schema":"s","sequence":3,"record":{"call":"send","returned":2,"error":null,"x":1}})")));
}

// Edits of the strict form that the lenient reader still accepts.
TEST(StrictRecord, LenientFormsReadButFailTheByteComparison) {
  // Each edit below keeps the same field values, so only the strict reader's byte comparison
  // against the writer's output can refuse it.
  const std::string call = R"({"call":"c","returned":1,"error":null})";
  const std::string edited[] = {
      R"({"call": "c","returned":1,"error":null})",      // blank after a colon
      R"({"returned":1,"call":"c","error":null})",       // two members swapped
      R"({"call":"c","returned":1})",                    // optional member left out
      R"(["c",1,null])",                                 // array form
      call + "\n",                                       // trailing line feed
      call + " ",                                        // trailing blank
      " " + call,                                        // leading blank
      R"({"call":"\u0063","returned":1,"error":null})",  // escape of a printable character
      R"({"call":"c\/","returned":1,"error":null})",     // escaped solidus
  };
  ASSERT_TRUE(parse_strict_record<SampleCall>(as_bytes(call)));
  for (const auto& text : edited) {
    EXPECT_TRUE(from_json_bytes<SampleCall>(as_bytes(text))) << text;
    EXPECT_FALSE(parse_strict_record<SampleCall>(as_bytes(text))) << text;
  }
  const auto escaped = from_json_bytes<SampleCall>(as_bytes(R"({"call":"\u00e9","returned":1,"error":null})"));
  ASSERT_TRUE(escaped);
  EXPECT_FALSE(is_compact_form(*escaped, as_bytes(R"({"call":"\u00e9","returned":1,"error":null})")));
  // The same record with é written raw passes the strict reader.
  EXPECT_TRUE(parse_strict_record<SampleCall>(as_bytes("{\"call\":\"\xc3\xa9\",\"returned\":1,\"error\":null}")));
}

// Defects that the typed reader itself refuses.
TEST(StrictRecord, ReaderRefusesShapeAndKindDefects) {
  // These fail the typed reader itself: wrong shape, unknown or repeated keys, a missing required
  // key, wrong kinds, numbers outside the field's width, arrays of the wrong length and trailing
  // text.
  const std::string refused[] = {
      "",
      "not json",
      "null",
      "\"c\"",
      "1",
      R"({"call":"c","returned":1,"error":null,"extra":0})",          // unknown key
      R"({"call":"c","call":"c","returned":1,"error":null})",         // repeated key, same value
      R"({"returned":1,"error":null})",                               // required key missing
      R"({"call":null,"returned":1,"error":null})",                   // required text as null
      R"({"call":1,"returned":1,"error":null})",                      // number for a text
      R"({"call":"c","returned":"1","error":null})",                  // digits as a string
      R"({"call":"c","returned":1.0,"error":null})",                  // fraction
      R"({"call":"c","returned":1e0,"error":null})",                  // exponent
      R"({"call":"c","returned":9223372036854775808,"error":null})",  // beyond i64
      R"({"call":"c","returned":1,"error":2147483648})",              // beyond i32
      R"({"call":"c","returned":1,"error":-2147483649})",
      R"({"call":"c","returned":1,"error":true})",
      R"(["c",1])",            // array one short
      R"(["c",1,null,null])",  // array one long
      R"(["c",1,null,])",
      R"({"call":"c","returned":1,"error":null}x)",
  };
  for (const auto& text : refused) EXPECT_FALSE(from_json_bytes<SampleCall>(as_bytes(text))) << text;
}

TEST(StrictRecord, UnsignedFieldsRefuseOtherNumberFormsAndValuesBeyondTheirWidth) {
  // The text "port": is seven characters, so the offset lands on the 0 value, which is replaced by
  // the candidate text.
  const auto with_port = [](const std::string& port) {
    std::string text = kEmptyText;
    text.replace(text.find("\"port\":0") + 7, 1, port);
    return text;
  };
  EXPECT_TRUE(parse_strict_record<SampleRecord>(as_bytes(with_port("65535"))));
  // port is a u16: leading zeros, fraction, exponent, minus zero, negatives, 65536, strings,
  // booleans and null are all refused.
  for (const char* port : {"01", "1.0", "1e0", "-0", "-1", "65536", "\"1\"", "true", "null"}) {
    EXPECT_FALSE(parse_strict_record<SampleRecord>(as_bytes(with_port(port)))) << port;
  }
  struct Bound {
    const char* field;
    const char* largest;
    const char* beyond;
  };
  for (const Bound bound : {Bound{"\"length\":0", "4294967295", "4294967296"},
                            Bound{"\"sequence\":0", "18446744073709551615", "18446744073709551616"},
                            Bound{"\"small\":0", "-2147483648", "-2147483649"},
                            Bound{"\"big\":0", "9223372036854775807", "9223372036854775808"},
                            Bound{"\"maybe_port\":null", "65535", "65536"}, Bound{"\"frame\":[]", "[255]", "[256]"}}) {
    const std::string field = bound.field;
    // key keeps the quoted name and colon, so the whole member, value included, is replaced by key
    // plus the largest or the beyond value.
    const std::string key = field.substr(0, field.find(':') + 1);
    // Each field must accept its largest value and refuse the next one outward: the negative side
    // for small, the positive side for big, and a u8 element for frame.
    for (const auto& [value, ok] : {std::pair{bound.largest, true}, std::pair{bound.beyond, false}}) {
      std::string text = kEmptyText;
      text.replace(text.find(field), field.size(), key + value);
      EXPECT_EQ(parse_strict_record<SampleRecord>(as_bytes(text)).has_value(), ok) << text;
    }
  }
}

TEST(StrictRecord, UnitEnumsByNameOrSingleNullMember) {
  // Wraps the value as an envelope's record so a bare enum can be read through from_json_bytes.
  const auto action_of = [](const std::string& value) {
    return from_json_bytes<SampleEnvelope<SampleAction>>(
        as_bytes(R"({"schema":"s","sequence":1,"record":)" + value + "}"));
  };
  EXPECT_EQ(action_of(R"("exchange")")->record, SampleAction::exchange);
  EXPECT_EQ(action_of(R"({"close":null})")->record, SampleAction::close);
  // Names are matched byte for byte, and the object form needs exactly one member, whose value is
  // null.
  for (const char* value : {R"("Close")", R"("close ")", "2", R"({"close":1})", R"({"close":null,"open":null})", "{}",
                            R"(["close"])", "null"}) {
    EXPECT_FALSE(action_of(value)) << value;
  }
  const Bytes written = serialize_record_bytes(SampleEnvelope<SampleAction>{"s", 1, SampleAction::close});
  EXPECT_EQ(text_of(written), R"({"schema":"s","sequence":1,"record":"close"})");
  // The writer uses the name form, so the object form fails the strict reader's byte comparison.
  EXPECT_FALSE(parse_strict_record<SampleEnvelope<SampleAction>>(
      as_bytes(R"({"schema":"s","sequence":1,"record":{"close":null}})")));
}

TEST(RecordReader, ObjectAndArrayFormsMixAtAnyDepth) {
  // The array form lists fields in declaration order (schema, sequence, record), and either form
  // may appear at any level.
  const auto from_object =
      from_json_bytes<SampleEnvelope<SampleCall>>(as_bytes(R"({"record":["send",2,null],"sequence":3,"schema":"s"})"));
  const auto from_array =
      from_json_bytes<SampleEnvelope<SampleCall>>(as_bytes(R"(["s",3,{"error":null,"returned":2,"call":"send"}])"));
  ASSERT_TRUE(from_object);
  EXPECT_EQ(from_object, from_array);
  EXPECT_EQ(from_object->record.call, "send");
  // Swapped elements of the array form give the wrong kinds.
  EXPECT_FALSE(from_json_bytes<SampleEnvelope<SampleCall>>(as_bytes(R"([3,"s",["send",2,null]])")));
}

TEST(RecordReader, OptionalKeyLeftOutOrNullReadAlikeFromAParsedValue) {
  // Both texts are canonical, with keys in byte order, so each parses; the reader then treats a
  // missing optional key and a null one alike.
  const auto left_out = parse_canonical_json(as_bytes(R"({"call":"c","returned":1})"), 4096);
  const auto as_null = parse_canonical_json(as_bytes(R"({"call":"c","error":null,"returned":1})"), 4096);
  ASSERT_TRUE(left_out);
  ASSERT_TRUE(as_null);
  const auto a = from_json_value<SampleCall>(*left_out);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, from_json_value<SampleCall>(*as_null));
  EXPECT_FALSE(a->error);
  // In the array form an optional field is never left out.
  EXPECT_FALSE(from_json_value<SampleCall>(JsonValue(JsonArray{JsonValue("c"), JsonValue(1)})));
}

TEST(RecordReader, FreeJsonValueFieldTakesAnyValueButItsKeyIsRequired) {
  std::string text = kEmptyText;
  const std::string field = R"(,"extra":null)";
  // Removes the extra member together with its leading comma, leaving otherwise valid text.
  text.replace(text.find(field), field.size(), "");
  // extra may hold any JSON value, null included, but dropping the member itself is refused.
  EXPECT_FALSE(from_json_bytes<SampleRecord>(as_bytes(text)));
  for (const char* value : {"null", "[1,-2,\"x\"]", R"({"k":{"k":[]}})", "0.25"}) {
    std::string with_value = kEmptyText;
    // The text "extra": is eight characters, so the offset lands on null, whose four characters
    // are replaced.
    with_value.replace(with_value.find("\"extra\":null") + 8, 4, value);
    EXPECT_TRUE(parse_strict_record<SampleRecord>(as_bytes(with_value))) << value;
  }
}

}  // namespace

// A field kind of the tests' own: a 4-byte tag written as 8 lower-case hex characters.
struct HexTag {
  Bytes bytes;
  friend bool operator==(const HexTag&, const HexTag&) = default;
};

template <>
struct JsonKind<HexTag> {
  // Reads only an eight-character string. The length check is needed because decode_hex_pairs
  // would accept any other even length and drop a lone last character; upper case and other
  // non-hex digits are refused by decode_hex_pairs itself.
  static std::optional<HexTag> read(const JsonValue& value) {
    const auto* text = value.as_string();
    if (text == nullptr || text->size() != 8) return std::nullopt;
    auto bytes = decode_hex_pairs(*text);
    if (!bytes) return std::nullopt;
    return HexTag{std::move(*bytes)};
  }
  // Writes the lower-case hex of the bytes as a JSON string.
  static void write(JsonWriter& out, const HexTag& tag) { out.string(encode_hex_lower(tag.bytes)); }
};

namespace {

struct Tagged {
  HexTag tag;
  std::optional<HexTag> maybe;
  std::vector<HexTag> more;
  // The tuple's order gives both the written key order and the array form's element order.
  static constexpr auto json_fields() {
    return std::tuple{json_field("tag", &Tagged::tag), json_field("maybe", &Tagged::maybe),
                      json_field("more", &Tagged::more)};
  }
  friend bool operator==(const Tagged&, const Tagged&) = default;
};

TEST(RecordReader, ANewFieldKindComposesWithOptionalAndList) {
  const Tagged tagged{HexTag{{0, 1, 2, 255}}, std::nullopt, {HexTag{{1, 1, 1, 1}}}};
  const Bytes bytes = serialize_record_bytes(tagged);
  EXPECT_EQ(text_of(bytes), R"({"tag":"000102ff","maybe":null,"more":["01010101"]})");
  EXPECT_EQ(parse_strict_record<Tagged>(bytes), tagged);
  // A missing maybe reads as empty under the lenient reader.
  EXPECT_EQ(from_json_bytes<Tagged>(as_bytes(R"({"tag":"000102ff","more":[]})"))->maybe, std::nullopt);
  // Upper-case hex, a short tag and a non-hex list element are each refused through the same
  // JsonKind read.
  for (const char* text : {R"({"tag":"000102FF","maybe":null,"more":[]})", R"({"tag":"0001","maybe":null,"more":[]})",
                           R"({"tag":"000102ff","maybe":null,"more":["x"]})"}) {
    EXPECT_FALSE(from_json_bytes<Tagged>(as_bytes(text))) << text;
  }
}

struct NoFields {
  // An empty tuple gives a record with no fields.
  static constexpr auto json_fields() { return std::tuple<>{}; }
};

TEST(RecordReader, ARecordWithoutFieldsIsAnEmptyObjectOrArray) {
  EXPECT_EQ(text_of(serialize_record_bytes(NoFields{})), "{}");
  EXPECT_TRUE(parse_strict_record<NoFields>(as_bytes("{}")));
  // The lenient reader also takes the empty array form, with blanks around it.
  EXPECT_TRUE(from_json_bytes<NoFields>(as_bytes(" [ ] ")));
  for (const char* text : {R"({"a":null})", "[null]", "null"})
    EXPECT_FALSE(from_json_bytes<NoFields>(as_bytes(text))) << text;
}

TEST(RecordEquality, ComparesEveryDeclaredField) {
  SampleRecord a = full_record();
  SampleRecord b = full_record();
  EXPECT_EQ(a, b);
  // Optional fields compare presence first, so clearing note on one side makes the records differ.
  b.note.reset();
  EXPECT_NE(a, b);
  a.note.reset();
  // reset and assigning nullopt leave the same empty state, so the records match again.
  a.note = std::nullopt;
  EXPECT_EQ(a, b);
  b.note = "";
  a.note = std::nullopt;
  EXPECT_NE(a, b);  // absent never equals an empty text
  b = a;
  // A change inside one element of a list of nested records is enough to make the records differ.
  b.calls[1].error = 0;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestrane::util

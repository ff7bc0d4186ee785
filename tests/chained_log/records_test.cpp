/*
 * Checks that records serialize to compact JSON with keys in declaration order, and that strict
 * parsing accepts only exactly the bytes the serializer writes. The first test pins the bytes for
 * a head anchor, for an envelope wrapping a Note, and for an initialization carrying a
 * SegmentMeta. The second test sends near-miss texts to parse_strict_record and expects every one
 * of them to fail.
 */
#include "chained_log/records.h"

#include <gtest/gtest.h>

#include <string>

#include "log_files.h"
#include "support/test_text.h"

namespace kestrane::chained_log::testing {
namespace {

using test_support::text_of;

TEST(Records, WriteTheirKeysInDeclarationOrderWithoutWhitespace) {
  // The values fill fields in declaration order: schema, log id, sequence 2, event digest, event
  // end 80, and previous anchor digest. The expected text lists the keys in that same order.
  const HeadAnchor anchor{"s/1", "id", 2, "e", 80, "p"};
  EXPECT_EQ(text_of(util::serialize_record_bytes(anchor)),
            R"({"schema":"s/1","log_id":"id","sequence":2,"event_sha256":"e","event_end":80,)"
            R"("previous_anchor_sha256":"p"})");
  const Envelope<Note> envelope{"s/1", "id", 1, "g", Note{"a", 7}};
  EXPECT_EQ(text_of(util::serialize_record_bytes(envelope)),
            R"({"schema":"s/1","log_id":"id","sequence":1,"previous_sha256":"g","record":{"text":"a","value":7}})");
  // SegmentMeta{2, "h", 1000, 1000} maps to segment, previous_segment_head, previous_segment_count
  // and records_before, as the expected text shows.
  const Initialization<SegmentMeta> initialization{"s/1", "id", SegmentMeta{2, "h", 1000, 1000}};
  EXPECT_EQ(text_of(util::serialize_record_bytes(initialization)),
            R"({"schema":"s/1","log_id":"id","meta":{"segment":2,"previous_segment_head":"h",)"
            R"("previous_segment_count":1000,"records_before":1000}})");
}

TEST(Records, StrictFormRefusesEverythingTheWriterWouldNotProduce) {
  const std::string good =
      R"({"schema":"s/1","log_id":"id","sequence":1,"previous_sha256":"g","record":{"text":"a","value":7}})";
  ASSERT_TRUE(util::parse_strict_record<Envelope<Note>>(util::as_bytes(good)));
  // Each entry differs from good in one way: a space after a colon, swapped key order, an array, a
  // quoted, negative or fractional sequence, an extra outer key, a missing record, an extra inner
  // key, or a duplicated key.
  const char* refused[] = {
      R"({"schema": "s/1","log_id":"id","sequence":1,"previous_sha256":"g","record":{"text":"a","value":7}})",
      R"({"log_id":"id","schema":"s/1","sequence":1,"previous_sha256":"g","record":{"text":"a","value":7}})",
      R"(["s/1","id",1,"g",{"text":"a","value":7}])",
      R"({"schema":"s/1","log_id":"id","sequence":"1","previous_sha256":"g","record":{"text":"a","value":7}})",
      R"({"schema":"s/1","log_id":"id","sequence":-1,"previous_sha256":"g","record":{"text":"a","value":7}})",
      R"({"schema":"s/1","log_id":"id","sequence":1.0,"previous_sha256":"g","record":{"text":"a","value":7}})",
      R"({"schema":"s/1","log_id":"id","sequence":1,"previous_sha256":"g","record":{"text":"a","value":7},"x":1})",
      R"({"schema":"s/1","log_id":"id","sequence":1,"previous_sha256":"g"})",
      R"({"schema":"s/1","log_id":"id","sequence":1,"previous_sha256":"g","record":{"text":"a","value":7,"x":0}})",
      R"({"schema":"s/1","schema":"s/1","log_id":"id","sequence":1,"previous_sha256":"g","record":{"text":"a","value":7}})",
  };
  for (const char* text : refused)
    EXPECT_FALSE(util::parse_strict_record<Envelope<Note>>(util::as_bytes(text))) << text;
  // A trailing newline after otherwise exact bytes is refused as well, so the strict form allows
  // nothing around the object.
  EXPECT_FALSE(util::parse_strict_record<Envelope<Note>>(util::as_bytes(good + "\n")));
}

}  // namespace
}  // namespace kestrane::chained_log::testing

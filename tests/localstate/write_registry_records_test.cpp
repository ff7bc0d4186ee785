/*
 * Tests the stored form of write-registry records and the native path names built from operation
 * ids and endpoints. A record is serialized to one compact JSON text: keys in a fixed order, no
 * whitespace, and absent values written as null. The strict reader accepts that text and refuses
 * any variant of it, while the plain JSON reader still takes keys in any order. Pending-write
 * entries built from a session binding copy its fields and store a negative clock as zero.
 */
#include "localstate/write_registry_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localstate/data_roots.h"
#include "localstate/native_names.h"
#include "profile/session_binding.h"
#include "support/machines/journal_fixtures.h"
#include "support/test_text.h"
#include "util/hex.h"
#include "util/json_record.h"

namespace kestrane::localstate::testing {
namespace {

using test_support::replaced;
using test_support::text_of;

// Two distinct 32-character lowercase hex names, the shape is_lower_hex_id accepts for a journal
// folder.
const std::string kDirA = "0123456789abcdef0123456789abcdef";
const std::string kDirB = "fedcba9876543210fedcba9876543210";

// Every field is present, in the same order as the keys in kSampleText: the 32-character journal
// id comes before the 64-character binding digest.
PendingWrite full_entry() {
  return PendingWrite{kDirA,
                      "op-1",
                      std::string(32, 'a'),
                      std::string(64, 'b'),
                      "device-1",
                      "site-1",
                      "10.20.0.5",
                      502,
                      PendingOrigin::write_may,
                      1700};
}

// One full entry and one unreadable entry, so the sample covers both present values and null
// values inside the pending list.
RegistryRecord sample_record() {
  return RegistryRecord{
      RegistryKind::write_may, kDirA, std::nullopt, 1800, {full_entry(), make_unreadable_pending_write(kDirB, 5)}};
}

// The exact bytes expected: no whitespace, keys in declared order, and every optional written as
// null rather than left out. The unreadable entry keeps only its folder and time, with origin
// rebuilt_unreadable.
const std::string kSampleText =
    R"({"kind":"write_may","journal_dir":"0123456789abcdef0123456789abcdef","disposition_id":null,)"
    R"("recorded_unix_ms":1800,"pending":[{"journal_dir":"0123456789abcdef0123456789abcdef","operation_id":"op-1",)"
    R"("journal_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("binding_sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
    R"("device_id":"device-1","site_id":"site-1","endpoint_ipv4":"10.20.0.5","endpoint_port":502,)"
    R"("origin":"write_may","since_unix_ms":1700},{"journal_dir":"fedcba9876543210fedcba9876543210",)"
    R"("operation_id":null,"journal_id":null,"binding_sha256":null,"device_id":null,"site_id":null,)"
    R"("endpoint_ipv4":null,"endpoint_port":null,"origin":"rebuilt_unreadable","since_unix_ms":5}]})";

// Strict parsing is what these tests mean by "accepted as stored", as opposed to
// util::from_json_bytes.
std::optional<RegistryRecord> read_stored(const std::string& text) {
  return util::parse_strict_record<RegistryRecord>(util::as_bytes(text));
}

// The round trip is checked both ways, serialized text and parsed value.
TEST(WriteRegistryRecords, AreStoredInTheirOneCompactFormAndReadBack) {
  EXPECT_EQ(text_of(util::serialize_record_bytes(sample_record())), kSampleText);
  EXPECT_EQ(read_stored(kSampleText), sample_record());

  // Here a present disposition id, a zero time and an empty pending list must still give the same
  // single form, with the list written as [].
  const RegistryRecord dispositioned{RegistryKind::dispositioned, kDirA, "disposition-1", 0, {}};
  const std::string text = text_of(util::serialize_record_bytes(dispositioned));
  EXPECT_EQ(text, R"({"kind":"dispositioned","journal_dir":"0123456789abcdef0123456789abcdef",)"
                  R"("disposition_id":"disposition-1","recorded_unix_ms":0,"pending":[]})");
  EXPECT_EQ(read_stored(text), dispositioned);
}

TEST(WriteRegistryRecords, AnyOtherFormOfAStoredRecordIsRefused) {
  // Each pair is one textual substitution on kSampleText, and every result must be refused. For
  // example, 65536 is one past 65535, the largest 16-bit port.
  const std::vector<std::pair<std::string, std::string>> edits = {
      {R"("disposition_id":null,)", ""},                                    // an optional key left out
      {R"("journal_id":null,)", ""},                                        // the same, nested
      {R"("kind":"write_may",)", R"("kind":"write_may","extra":1,)"},       // a key of no field
      {R"({"kind":"write_may","journal_dir")", R"({"journal_dir")"},        // a key missing
      {R"("recorded_unix_ms":1800,)", R"("recorded_unix_ms": 1800,)"},      // whitespace
      {R"("endpoint_port":502)", R"("endpoint_port":65536)"},               // beyond 16 bits
      {R"("kind":"write_may")", R"("kind":"cleaned")"},                     // no such kind
      {R"("kind":"write_may")", R"("kind":{"write_may":null})"},            // another form of the kind
      {R"("origin":"rebuilt_unreadable")", R"("origin":"rebuilt_later")"},  // no such origin
      {R"("since_unix_ms":5)", R"("since_unix_ms":-5)"},                    // a negative time
  };
  for (const auto& [from, to] : edits) {
    EXPECT_FALSE(read_stored(replaced(kSampleText, from, to))) << from << " -> " << to;
  }
  // Reading alone takes keys in any order; the stored form does not.
  const std::string reordered =
      replaced(kSampleText, R"("kind":"write_may","journal_dir":"0123456789abcdef0123456789abcdef",)",
               R"("journal_dir":"0123456789abcdef0123456789abcdef","kind":"write_may",)");
  // The same reordered text passes the plain reader, so the refusal comes from the strict form
  // check alone.
  EXPECT_TRUE(util::from_json_bytes<RegistryRecord>(util::as_bytes(reordered)));
  EXPECT_FALSE(read_stored(reordered));
}

TEST(WriteRegistryRecords, APendingWriteAsAValueHasItsTenKeysWithAbsentValuesAsNull) {
  const util::JsonValue full = full_entry().to_value();
  ASSERT_NE(full.as_object(), nullptr);
  // The count stays at ten for both a full entry and a bare one, because absent values are kept as
  // null keys.
  EXPECT_EQ(full.as_object()->size(), 10u);
  EXPECT_EQ(full.as_object()->find("endpoint_port")->as_u64(), 502u);
  EXPECT_EQ(*full.as_object()->find("origin")->as_string(), "write_may");

  // An unreadable entry carries only its folder and time. The seven identity and endpoint keys
  // below must all be null.
  const util::JsonValue bare = make_unreadable_pending_write(kDirB, 5).to_value();
  ASSERT_NE(bare.as_object(), nullptr);
  EXPECT_EQ(bare.as_object()->size(), 10u);
  for (const char* key :
       {"operation_id", "journal_id", "binding_sha256", "device_id", "site_id", "endpoint_ipv4", "endpoint_port"}) {
    EXPECT_TRUE(bare.as_object()->find(key)->is_null()) << key;
  }
  EXPECT_EQ(*bare.as_object()->find("journal_dir")->as_string(), kDirB);
}

TEST(WriteRegistryRecords, AnEntryMadeFromABindingCopiesItAndANegativeClockIsStoredAsZero) {
  const profile::SessionBinding binding = test_support::write_binding_for("op-7", 5002);
  // make_pending_write takes the binding digest (64 'c') before the journal id (32 'd'). The
  // expected value lists the journal id first, so the two strings swap places.
  const PendingWrite entry =
      make_pending_write(kDirA, binding, std::string(64, 'c'), std::string(32, 'd'), PendingOrigin::rebuilt, -1);
  const PendingWrite expected{kDirA,
                              "op-7",
                              std::string(32, 'd'),
                              std::string(64, 'c'),
                              binding.device_id,
                              binding.site_id,
                              binding.endpoint.ipv4,
                              5002,
                              PendingOrigin::rebuilt,
                              0};
  EXPECT_EQ(entry, expected);
  // The clamp is the same for unreadable entries: -20 becomes 0, while a positive 20 is kept.
  EXPECT_EQ(make_unreadable_pending_write(kDirB, -20).since_unix_ms, 0u);
  EXPECT_EQ(make_unreadable_pending_write(kDirB, 20).since_unix_ms, 20u);
}

TEST(NativeNames, AJournalFolderIsNamedByTheFirst32HexOfTheOperationDigest) {
  // SHA-256 of "abc" begins ba7816bf8f01cfea414140de5dae2223.
  EXPECT_EQ(short_digest_id("abc"), "ba7816bf8f01cfea414140de5dae2223");
  // The folder under native\ops is named by the 32-character short digest, not by the operation id
  // itself.
  EXPECT_EQ(operation_journal_dir(data_roots(), "abc"),
            "C:\\ProgramData\\Quastrel\\native\\ops\\ba7816bf8f01cfea414140de5dae2223");
  EXPECT_TRUE(util::is_lower_hex_id(short_digest_id("any operation")));
  // Refused in turn: uppercase, 31 characters, 33 characters, a non-hex 'g', and the empty string.
  for (const std::string name : {"BA7816BF8F01CFEA414140DE5DAE2223", "ba7816bf8f01cfea414140de5dae222",
                                 "ba7816bf8f01cfea414140de5dae22230", "ba7816bf8f01cfea414140de5dae222g", ""}) {
    EXPECT_FALSE(util::is_lower_hex_id(name)) << name;
  }
}

TEST(NativeNames, AnEndpointLockIsNamedByTheAddressTextAndThePortInDecimal) {
  // The port is written in decimal without padding, so port 7 gives "_7" and not a fixed-width
  // field.
  EXPECT_EQ(endpoint_lock_path(data_roots(), "192.168.0.10", 5001),
            "C:\\ProgramData\\Quastrel\\native\\endpoints\\192.168.0.10_5001.lock");
  EXPECT_EQ(endpoint_lock_path(data_roots(), "10.0.0.5", 7),
            "C:\\ProgramData\\Quastrel\\native\\endpoints\\10.0.0.5_7.lock");
}

}  // namespace
}  // namespace kestrane::localstate::testing

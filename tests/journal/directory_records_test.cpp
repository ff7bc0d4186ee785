/*
 * Tests the journal directory's file rules. May-marker names are built from a step's sequence and
 * a digest of its io id, and a filter picks such names out. Only a marker's compact text parses
 * back. read_journal_init refuses any initialization record that strays from the exact written
 * form or passes the size limit. It also refuses one whose binding fails the manifest rules or
 * does not match its digest.
 */
#include "journal/directory_records.h"

#include <gtest/gtest.h>

#include <string>

#include "chained_log/format.h"
#include "journal_files.h"
#include "journal_samples.h"
#include "support/test_text.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::journal::testing {
namespace {

using test_support::replaced;
using test_support::text_of;

// The first 16 hex characters of the SHA-256 of the io id, the form the marker name carries.
std::string io_digest(std::string_view io_id) { return util::sha256_hex(util::as_bytes(io_id)).substr(0, 16); }

TEST(MayMarkerNames, CarryTheSequenceInFourDigitsAndTheIoIdDigest) {
  struct Case {
    std::uint64_t sequence;
    std::string digits;
  };
  // The sequence is zero-padded to four digits. 12345 keeps all five digits, so its name is made
  // but fails the member filter.
  for (const Case& c : {Case{1, "0001"}, Case{7, "0007"}, Case{12, "0012"}, Case{64, "0064"}, Case{12345, "12345"}}) {
    StepRequest request = open_request(c.sequence);
    request.io_id = "io-" + c.digits;
    const std::string name = may_marker_name(request);
    EXPECT_EQ(name, "may-" + c.digits + "-" + io_digest(request.io_id) + ".json");
    EXPECT_EQ(is_may_marker_member(name), c.digits.size() == 4) << name;
  }
}

TEST(MayMarkerNames, TheMemberFilterLooksAtLengthPrefixAndSuffixOnly) {
  const std::string sample = "may-0001-" + io_digest("io-1") + ".json";
  // "may-" is 4, the digits 4, the dash 1, the digest 16 and ".json" 5, giving 30.
  ASSERT_EQ(sample.size(), 30u);
  struct Case {
    std::string name;
    bool member;
  };
  const Case cases[] = {
      {sample, true},
      {"may-zzzz-zzzzzzzzzzzzzzzz.json", true},  // no step can make it; the reopen refuses it
      {"may-001-" + io_digest("io-1") + ".json", false},
      {"may-00001-" + io_digest("io-1") + ".json", false},
      {"MAY-0001-" + io_digest("io-1") + ".json", false},
      {"may-0001-" + io_digest("io-1") + ".JSON", false},
      {"may-0001-" + io_digest("io-1") + "_json", false},
      {"persistence-uncertain.marker", false},
      {"", false},
  };
  // Case counts in both prefix and suffix, and the dot before json is required.
  for (const Case& c : cases) EXPECT_EQ(is_may_marker_member(c.name), c.member) << c.name;
}

TEST(MayMarkerNames, AMarkerIsReadOnlyInItsCompactForm) {
  const MayMarker marker{std::string(kJournalSchema), kJournalId, "io-1", std::string(64, 'c')};
  const std::string text = text_of(serialize_may_marker_bytes(marker));
  EXPECT_EQ(text, R"({"schema":"kestrane-owner-journal/2","journal_id":")" + kJournalId +
                      R"(","io_id":"io-1","request_sha256":")" + std::string(64, 'c') + R"("})");
  // Only the exact serialized text reads back. A trailing newline or a space after a colon is
  // refused.
  EXPECT_EQ(parse_strict_may_marker(util::as_bytes(text)), marker);
  EXPECT_FALSE(parse_strict_may_marker(util::as_bytes(text + "\n")));
  EXPECT_FALSE(parse_strict_may_marker(util::as_bytes(replaced(text, R"("io_id":)", R"("io_id": )"))));
}

// An initialization record as a journal of the sample operation writes it,
// with whatever was changed.
Init sample_init() {
  return Init{std::string(kJournalSchema), kJournalId, JournalMeta{sample_binding(), sample_binding_sha256()}};
}

Init init_with_binding(profile::SessionBinding binding) {
  Init init = sample_init();
  // The digest is taken before the binding is moved in, since the move leaves binding unspecified.
  init.meta.binding_sha256 = profile::binding_sha256(binding);
  init.meta.binding = std::move(binding);
  return init;
}

std::string text_of_init(const Init& init) { return text_of(util::serialize_record_bytes(init)); }

// The sample record made exactly `size` bytes long by the one text the
// manifest rules leave free: the write confirmation's record hex.
std::string init_text_of_size(std::size_t size) {
  profile::SessionBinding binding = sample_binding();
  const std::size_t base = text_of_init(init_with_binding(binding)).size();
  // Each '0' adds exactly one byte, needs no escaping and keeps record_hex hex. size must be at
  // least the base length.
  binding.write_confirmation->record_hex += std::string(size - base, '0');
  return text_of_init(init_with_binding(binding));
}

using JournalInitRecords = JournalTest;

TEST_F(JournalInitRecords, OnlyAStrictRecordOfAValidBindingUnderItsOwnDigestIsRead) {
  const std::string valid = text_of_init(sample_init());
  Init other_schema = sample_init();
  other_schema.schema = "kestrane-owner-journal/3";
  Init short_id = sample_init();
  short_id.log_id.pop_back();
  Init long_id = sample_init();
  long_id.log_id += "0";
  Init upper_id = sample_init();
  upper_id.log_id[0] = 'A';
  profile::SessionBinding invalid_binding = sample_binding();
  // The manifest rules refuse a 5,001 ms budget, even though the test gives it a matching digest.
  invalid_binding.budget_ms = 5'001;
  Init digest_off = sample_init();
  // Swaps character 10 between '0' and '1', so it always differs from the original.
  digest_off.meta.binding_sha256[10] = digest_off.meta.binding_sha256[10] == '0' ? '1' : '0';
  Init digest_upper = sample_init();
  // Hex letters a to f become upper case, while digits sort below 'a' and stay as they are.
  for (char& c : digest_upper.meta.binding_sha256) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);

  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no initialization.json at all
    bool read;
  };
  // 262,144 bytes is the largest record read, and one byte more is refused.
  const Case cases[] = {
      {"the record as written", valid, true},
      {"exactly 262,144 bytes", init_text_of_size(262'144), true},
      {"262,145 bytes", init_text_of_size(262'145), false},
      {"no record", std::nullopt, false},
      {"a trailing newline", valid + "\n", false},
      {"a space after a colon", replaced(valid, R"("log_id":)", R"("log_id": )"), false},
      {"the keys in another order",
       replaced(replaced(valid, R"("schema":"kestrane-owner-journal/2",)", ""), R"("meta")",
                R"("schema":"kestrane-owner-journal/2","meta")"),
       false},
      {"another schema version", text_of_init(other_schema), false},
      {"a 31-character log id", text_of_init(short_id), false},
      {"a 33-character log id", text_of_init(long_id), false},
      {"an upper-case log id", text_of_init(upper_id), false},
      {"a binding the manifest rules refuse, under its own digest", text_of_init(init_with_binding(invalid_binding)),
       false},
      {"a digest one character off", text_of_init(digest_off), false},
      {"the digest in upper case", text_of_init(digest_upper), false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own numbered folder, so no earlier file can affect it.
    const std::string dir = journal_dir(std::to_string(++index));
    test_support::make_folder(dir);
    if (c.text) test_support::make_file(util::join_path(dir, chained_log::kInitializationName), *c.text);
    const auto init = read_journal_init(dir);
    ASSERT_EQ(init.has_value(), c.read);
    if (init) {
      // A record that is read serializes back to the stored text byte for byte.
      EXPECT_EQ(text_of_init(*init), *c.text);
    }
  }
}

}  // namespace
}  // namespace kestrane::journal::testing

/*
 * These tests cover verify_site_audit_chain, which reads an audit file of one JSON record per
 * line. It checks that each line links to the digest of the line before and to the policy it
 * replaced, and that the last line describes the installed policy. chain_code validates the policy
 * text first and reduces the result to its error code, so every test compares codes. The chains
 * come from test_support: records are built from a policy history, relinked after edits and
 * written as canonical lines. The expected codes pin down the order of the checks: framing, line
 * form, record shape, links, then tail.
 */
#include "trust/site_audit_chain.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/record_json.h"
#include "support/signers/site_fixtures.h"
#include "support/signers/trust_signer.h"
#include "util/hex.h"

namespace kestrane::trust {
namespace {

using test_support::audit_lines;
using test_support::relink_audit;

using Records = std::vector<AuditRecord>;
using Lines = std::vector<std::string>;

// A two-byte UTF-8 character, so a length bound counted in characters can be told apart from one
// counted in bytes: 200 of them are 400 bytes.
const std::string kAuditTwoByteE = "\xc3\xa9";

std::string repeated_text(const std::string& text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// The chain's code against the installed policy `policy_text`, which must itself be valid.
std::string chain_code(const std::string& audit, const std::string& policy_text) {
  // The policy must validate before a chain can be checked against it; if it does not, the
  // function returns "POLICY_INVALID", which no case expects, so the comparison fails as well.
  const auto policy = validate_site_policy(util::as_bytes(policy_text));
  EXPECT_TRUE(policy) << policy.error().code;
  if (!policy) return "POLICY_INVALID";
  const auto verified = verify_site_audit_chain(util::as_bytes(audit), util::as_bytes(policy_text), *policy);
  return verified ? "OK" : std::string(verified.error().code.text());
}

// Builds both inputs through test_support: the lines joined into one chain file, and the policy
// written as its text.
std::string chain_code(const Lines& lines, const PolicyFile& policy) {
  return chain_code(test_support::chain_file(lines), test_support::site_policy_text(policy));
}

TEST(SiteAuditChain, ValidChainsEndAtTheInstalledPolicy) {
  // Chains of one, two and five revisions, each checked against its own last policy.
  for (const std::size_t revisions : {1u, 2u, 5u}) {
    const auto files = test_support::site_files(revisions);
    EXPECT_EQ(chain_code(files.audit, files.policy), "OK") << revisions;
  }
}

// Written by hand: the digests link exactly the bytes of each line without its line feed.
TEST(SiteAuditChain, HandLinkedTwoLineChain) {
  const std::vector<PolicyFile> history = test_support::site_policy_history(2);
  // The policy digests in the lines are SHA-256 hex taken over each policy's full text.
  const std::string first_policy = util::sha256_hex(util::as_bytes(test_support::site_policy_text(history[0])));
  const std::string second_policy = util::sha256_hex(util::as_bytes(test_support::site_policy_text(history[1])));
  const std::string line1 =
      R"({"diff_summary":"","new_sha256":")" + first_policy +
      R"(","previous_record_sha256":"0000000000000000000000000000000000000000000000000000000000000000",)"
      R"("previous_sha256":null,"reason":"","revision":1,"schema":"quastrel-site-policy-audit/1",)"
      R"("updated_by":"x","updated_utc":"2024-01-01T00:00:00Z"})";
  const std::string line2 = R"({"diff_summary":"d","new_sha256":")" + second_policy +
                            R"(","previous_record_sha256":")" + util::sha256_hex(util::as_bytes(line1)) +
                            R"(","previous_sha256":")" + first_policy +
                            R"(","reason":"r","revision":2,"schema":"quastrel-site-policy-audit/1",)"
                            R"("updated_by":"y","updated_utc":"2023-01-01T00:00:00Z"})";
  // The second line's timestamp is earlier than the first's and the chain still passes.
  EXPECT_EQ(chain_code({line1, line2}, history[1]), "OK");
  // The same second line, its record link taken over the first line with its line feed.
  const std::string over_line_feed = util::sha256_hex(util::as_bytes(line1 + "\n"));
  std::string line2_over_feed = line2;
  // Replaces only the 64-character record link with the digest taken over the first line plus its
  // line feed.
  line2_over_feed.replace(line2.find(util::sha256_hex(util::as_bytes(line1))), 64, over_line_feed);
  EXPECT_EQ(chain_code({line1, line2_over_feed}, history[1]), "SITE_AUDIT_CHAIN_BROKEN");
}

TEST(SiteAuditChain, FramingAndLineForm) {
  const auto files = test_support::site_files(2);
  // first is the first line without its feed; second is the second line without its feed, which
  // assumes the fixture audit ends in exactly one line feed.
  const std::string first = files.audit.substr(0, files.audit.find('\n'));
  const std::string second = files.audit.substr(first.size() + 1, files.audit.size() - first.size() - 2);
  // An empty file or one missing its last line feed is a framing error. Carriage returns, a blank
  // line, an extra trailing feed, a leading blank and bytes after a line's JSON are line-form
  // errors.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "SITE_AUDIT_FRAMING"},
      {files.audit.substr(0, files.audit.size() - 1), "SITE_AUDIT_FRAMING"},
      {first + "\r\n" + second + "\r\n", "SITE_AUDIT_NOT_CANONICAL"},
      {first + "\n\n" + second + "\n", "SITE_AUDIT_NOT_CANONICAL"},
      {files.audit + "\n", "SITE_AUDIT_NOT_CANONICAL"},
      {"\n", "SITE_AUDIT_NOT_CANONICAL"},
      {" " + files.audit, "SITE_AUDIT_NOT_CANONICAL"},
      {first + "\n" + second + "x\n", "SITE_AUDIT_NOT_CANONICAL"},
  };
  for (const auto& [audit, code] : cases) EXPECT_EQ(chain_code(audit, files.policy), code) << audit;
}

TEST(SiteAuditChain, LineBoundIsInclusive) {
  const auto history = test_support::site_policy_history(1);
  Records records = test_support::audit_records(history);
  records[0].diff_summary.clear();
  // base is the line length with an empty summary, so adding 16384 - base bytes gives a line of
  // exactly 16384 bytes; if base were 400, the summary would get 15984 bytes.
  const std::size_t base = test_support::audit_line(records[0]).size();
  // A diff summary this long breaks the chain, which only a line within the bound reaches.
  records[0].diff_summary = std::string(16384 - base, 'd');
  ASSERT_EQ(test_support::audit_line(records[0]).size(), 16384u);
  EXPECT_EQ(chain_code(audit_lines(records), history[0]), "SITE_AUDIT_CHAIN_BROKEN");
  // One byte over the bound, the line is refused for its form before its contents are read.
  records[0].diff_summary += "d";
  EXPECT_EQ(chain_code(audit_lines(records), history[0]), "SITE_AUDIT_NOT_CANONICAL");
}

TEST(SiteAuditChain, RecordShapes) {
  const auto history = test_support::site_policy_history(2);
  const Records records = test_support::audit_records(history);
  // Keeps the valid first line and replaces the second with the canonical text of the given value.
  const auto second_as = [&](util::JsonValue value) {
    return chain_code({test_support::audit_line(records[0]), test_support::canonical_text(value)}, history[1]);
  };
  util::JsonValue extra = test_support::json_value_of(records[1]);
  extra.as_object()->insert_or_assign("comment", util::JsonValue(""));
  util::JsonValue missing = test_support::json_value_of(records[1]);
  missing.as_object()->erase("diff_summary");
  util::JsonValue text_revision = test_support::json_value_of(records[1]);
  text_revision.as_object()->insert_or_assign("revision", util::JsonValue("2"));
  EXPECT_EQ(second_as(extra), "SITE_AUDIT_SCHEMA");
  EXPECT_EQ(second_as(missing), "SITE_AUDIT_SCHEMA");
  EXPECT_EQ(second_as(text_revision), "SITE_AUDIT_SCHEMA");
  // An extra member, a missing member, a revision given as text, and an array in place of the
  // record are all schema errors.
  EXPECT_EQ(second_as(util::JsonValue(util::JsonArray{})), "SITE_AUDIT_SCHEMA");

  // The reading rules accept the array form; its digest is over the line as written.
  Records arrays = records;
  const auto array_lines = [](const Records& r) {
    Lines lines;
    for (const auto& record : r) lines.push_back(test_support::canonical_text(test_support::json_array_of(record)));
    return lines;
  };
  Lines lines = array_lines(arrays);
  // Only the second record's link has to be recomputed, over the first line as the array form
  // writes it.
  arrays[1].previous_record_sha256 = util::sha256_hex(util::as_bytes(lines[0]));
  EXPECT_EQ(chain_code(array_lines(arrays), history[1]), "OK");
}

// Each case turns the records of one valid three-revision chain into its lines.
struct ChainCase {
  const char* name;
  // Takes the records by value, so a case's edits never reach the shared valid records.
  std::function<Lines(Records)> lines;
  const char* code;
};

// Edits a field that the relinking does not set, then makes the chain whole again.
std::function<Lines(Records)> relinked_after(std::function<void(Records&)> edit) {
  return [edit](Records r) {
    edit(r);
    // Relinking after the edit makes the links agree again, so any failure comes from the edited
    // field itself.
    relink_audit(r);
    return audit_lines(r);
  };
}

// Edits a linked chain without linking it again.
std::function<Lines(Records)> after_linking(std::function<void(Records&)> edit) {
  return [edit](Records r) {
    edit(r);
    return audit_lines(r);
  };
}

const std::vector<ChainCase>& chain_cases() {
  // Cases built with after_linking edit fields that the links themselves carry, such as revision
  // and previous digests. Cases built with relinked_after edit other fields and relink. In these
  // cases a bad field reads as SITE_AUDIT_CHAIN_BROKEN, just as a bad link does.
  static const std::vector<ChainCase> cases = {
      {"unchanged", after_linking([](Records&) {}), "OK"},
      {"one line edited",
       [](Records r) {
         Lines lines = audit_lines(r);
         // Changes ten bytes of the second line without relinking, so that line no longer has the
         // digest recorded for it.
         lines[1].replace(lines[1].find("revision 2"), 10, "revision 9");
         return lines;
       },
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"lines swapped",
       [](Records r) {
         Lines lines = audit_lines(r);
         std::swap(lines[0], lines[1]);
         return lines;
       },
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"middle line dropped",
       [](Records r) {
         Lines lines = audit_lines(r);
         lines.erase(lines.begin() + 1);
         return lines;
       },
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"a line repeated_text",
       [](Records r) {
         Lines lines = audit_lines(r);
         // A copy of the first line placed second repeats revision 1 and its link.
         lines.insert(lines.begin() + 1, lines[0]);
         return lines;
       },
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"wrong schema text", relinked_after([](Records& r) { r[1].schema = "quastrel-site-policy-audit/2"; }),
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"first revision 0", after_linking([](Records& r) { r[0].revision = 0; }), "SITE_AUDIT_CHAIN_BROKEN"},
      {"first revision 2", after_linking([](Records& r) { r[0].revision = 2; }), "SITE_AUDIT_CHAIN_BROKEN"},
      {"first record link of 63 zeros", after_linking([](Records& r) { r[0].previous_record_sha256.pop_back(); }),
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"first record link of 65 zeros", after_linking([](Records& r) { r[0].previous_record_sha256 += "0"; }),
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"first line names a previous policy", after_linking([](Records& r) { r[0].previous_sha256 = r[0].new_sha256; }),
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"second line names no previous policy", after_linking([](Records& r) { r[1].previous_sha256.reset(); }),
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"second line names another previous policy",
       after_linking([](Records& r) { r[1].previous_sha256 = std::string(64, 'a'); }), "SITE_AUDIT_CHAIN_BROKEN"},
      {"third revision 4", after_linking([](Records& r) { r[2].revision = 4; }), "SITE_AUDIT_CHAIN_BROKEN"},
      {"new digest upper case", relinked_after([](Records& r) {
         // Upper-case hex is refused even with the links recomputed.
         for (char& c : r[1].new_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }),
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"new digest of 63 characters", relinked_after([](Records& r) { r[1].new_sha256.pop_back(); }),
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"bad timestamp", relinked_after([](Records& r) { r[1].updated_utc = "2024-13-01T00:00:00Z"; }),
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"timestamps going backwards", relinked_after([](Records& r) {
         // A first timestamp later than the last still passes: only the form of a timestamp is
         // checked here, not the order.
         r[0].updated_utc = "2030-01-01T00:00:00Z";
         r[2].updated_utc = "1970-01-01T00:00:00Z";
       }),
       "OK"},
      {"updated_by empty", relinked_after([](Records& r) { r[1].updated_by = ""; }), "SITE_AUDIT_CHAIN_BROKEN"},
      {"updated_by of 1,000 bytes", relinked_after([](Records& r) { r[1].updated_by = std::string(1000, 'u'); }), "OK"},
      {"reason 200 characters", relinked_after([](Records& r) { r[1].reason = repeated_text(kAuditTwoByteE, 200); }),
       "OK"},
      {"reason 201 characters", relinked_after([](Records& r) { r[1].reason = std::string(201, 'r'); }),
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"diff summary 2,000 characters",
       relinked_after([](Records& r) { r[1].diff_summary = repeated_text(kAuditTwoByteE, 2000); }), "OK"},
      {"diff summary 2,001 characters", relinked_after([](Records& r) { r[1].diff_summary = std::string(2001, 'd'); }),
       "SITE_AUDIT_CHAIN_BROKEN"},
      {"a broken line before a malformed one",
       [](Records r) {
         // The first line is broken by its empty schema and the second is not a record at all; the
         // earlier failure decides the code.
         r[0].schema = "";
         Lines lines = audit_lines(r);
         lines[1] = "{}";
         return lines;
       },
       "SITE_AUDIT_CHAIN_BROKEN"},
  };
  return cases;
}

TEST(SiteAuditChain, LinksAndLineContents) {
  const auto history = test_support::site_policy_history(3);
  const Records records = test_support::audit_records(history);
  // Every case is checked against the third policy, the one the unedited chain ends at.
  for (const ChainCase& c : chain_cases()) EXPECT_EQ(chain_code(c.lines(records), history[2]), c.code) << c.name;
}

TEST(SiteAuditChain, TailMustDescribeTheInstalledPolicy) {
  const auto history = test_support::site_policy_history(3);
  const Lines lines = audit_lines(test_support::audit_records(history));
  // A chain that stops at revision 2, and a policy at revision 2 under the full chain, both fail
  // at the tail rather than in the links.
  EXPECT_EQ(chain_code(Lines(lines.begin(), lines.begin() + 2), history[2]), "SITE_POLICY_AUDIT_TAIL_MISMATCH");
  EXPECT_EQ(chain_code(lines, history[1]), "SITE_POLICY_AUDIT_TAIL_MISMATCH");

  // Another policy at the same revision, naming the same predecessor.
  PolicyFile other = history[2];
  // A different site id, with the allowlist sealed again so the policy itself stays valid.
  other.write_allowlist.site_id = "plant-8";
  test_support::seal_allowlist(other);
  EXPECT_EQ(chain_code(lines, other), "SITE_POLICY_AUDIT_TAIL_MISMATCH");

  // A policy whose own previous digest is not the one its audit line names: the
  // line describes exactly these bytes, and the chain is otherwise whole.
  std::vector<PolicyFile> forked = history;
  forked[2].previous_sha256 = std::string(64, 'f');
  EXPECT_EQ(chain_code(audit_lines(test_support::audit_records(forked)), forked[2]), "SITE_POLICY_AUDIT_TAIL_MISMATCH");

  // A whole chain of a history that ends at another site's policy.
  std::vector<PolicyFile> elsewhere = history;
  for (PolicyFile& policy : elsewhere) {
    policy.write_allowlist.site_id = "plant-9";
    test_support::seal_allowlist(policy);
  }
  test_support::relink_history(elsewhere);
  EXPECT_EQ(chain_code(audit_lines(test_support::audit_records(elsewhere)), history[2]),
            "SITE_POLICY_AUDIT_TAIL_MISMATCH");
}

}  // namespace
}  // namespace kestrane::trust

/*
 * These tests cover validate_site_policy, which reads a policy file as canonical JSON, checks its
 * fields in a fixed order and returns the policy with its endpoint rules, allowlist entries and
 * digests. They also cover parse_endpoint_rule, site_endpoints_allow and allowlist_permits_write,
 * which work on that result. policy_code reduces a result to its code, so most cases compare
 * codes. The fixture policy from test_support is edited and written as text, and its nested
 * allowlist is sealed again wherever an edit must reach the checks after the seal. The case tables
 * record which check each edit fails first, so reordering the checks changes the expected codes.
 */
#include "trust/site_policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/record_json.h"
#include "support/result_code.h"
#include "support/signers/site_fixtures.h"
#include "support/test_text.h"
#include "trust/site_policy_file.h"
#include "util/canonical_json.h"
#include "util/hex.h"

namespace kestrane::trust {
namespace {

using test_support::bit_allow;
using test_support::word_allow;
using test_support::word_domain;

using test_support::replaced;

// Gives "OK" for a valid file and the error code text otherwise, as the case tables expect.
std::string policy_code(const std::string& text) {
  return test_support::code_of(validate_site_policy(util::as_bytes(text)));
}

std::string policy_code(const PolicyFile& file) { return policy_code(test_support::site_policy_text(file)); }

// Written by hand, members in byte order, its allowlist digest computed outside this
// code base: the records and the self-digest must read the file as its format says.
const std::string kAllowlist =
    R"({"allow":[{"device":"D","index_max":1,"index_min":0,"value_domain":{"max":20,"min":10}},)"
    R"({"device":"M","index_max":63,"index_min":0,"value_domain":"bit"}],)"
    R"("allowlist_sha256":"6f5b5b65c648a1c9522842e69a63d06da6d1d50ca07ecadba10c7ce8a843036e",)"
    R"("plc_device_key":"plc-1","schema":"plc-l1-write-allowlist/1","site_id":"site-1"})";
// Later cases edit this text by exact string replacement, so the substrings they search for must
// stay as written here.
const std::string kPolicy =
    R"({"max_write_operations_per_hour":600,"plc_endpoints":[{"cidr":"10.0.0.0/8","port":502}],)"
    R"("previous_sha256":null,"profile_family":"kestrane-mx-profile/1","reason":"","revision":1,)"
    R"("schema":"quastrel-site-policy/2","updated_by":"a","updated_utc":"2024-01-01T00:00:00Z",)"
    R"("write_allowlist":)" +
    kAllowlist + "}";

TEST(SitePolicy, HandWrittenFileGivesItsPolicy) {
  const auto policy = validate_site_policy(util::as_bytes(kPolicy));
  ASSERT_TRUE(policy) << policy.error().code;
  // The policy digest is taken over the file bytes exactly as given.
  EXPECT_EQ(policy->policy_sha256, util::sha256_hex(util::as_bytes(kPolicy)));
  EXPECT_EQ(policy->endpoints, (std::vector<EndpointNet>{{{10, 0, 0, 0}, 502, 8}}));
  EXPECT_EQ(policy->site_id, "site-1");
  EXPECT_EQ(policy->plc_device_key, "plc-1");
  EXPECT_EQ(policy->allow,
            (std::vector<AllowEntry>{{0, 1, true, 10, 20, WriteDevice::D}, {0, 63, false, 0, 0, WriteDevice::M}}));
  EXPECT_EQ(policy->allowlist_sha256, "6f5b5b65c648a1c9522842e69a63d06da6d1d50ca07ecadba10c7ce8a843036e");
  // A null previous digest reads as no value.
  EXPECT_EQ(policy->previous_sha256, std::nullopt);
  EXPECT_EQ(policy->revision, 1u);
  EXPECT_EQ(policy->max_write_operations_per_hour, 600u);
}

TEST(SitePolicy, FixturePolicyIsValid) {
  const auto policy =
      validate_site_policy(util::as_bytes(test_support::site_policy_text(test_support::valid_site_policy())));
  ASSERT_TRUE(policy) << policy.error().code;
  // The fixture has two endpoint rules and three allowlist entries; later tests edit entry 1.
  EXPECT_EQ(policy->endpoints.size(), 2u);
  EXPECT_EQ(policy->allow.size(), 3u);
}

// The reading rules as this file meets them: forms the reader accepts reach the later
// checks, shapes it refuses stop at "SITE_POLICY_SCHEMA".
TEST(SitePolicy, RecordShapes) {
  const std::string rule = R"({"cidr":"10.0.0.0/8","port":502})";
  // A rule as a [cidr, port] array is accepted, but not with its elements swapped. A dropped
  // previous digest reads as null, while an empty one passes the shape check and fails the digest
  // check. Extra, null or mistyped members are schema errors. Empty input, a blank after a colon,
  // a trailing feed, or text that no longer parses fails as not canonical.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {replaced(kPolicy, rule, R"(["10.0.0.0/8",502])"), "OK"},
      {replaced(kPolicy, rule, R"([502,"10.0.0.0/8"])"), "SITE_POLICY_SCHEMA"},
      {replaced(kPolicy, R"("previous_sha256":null,)", ""), "OK"},
      {replaced(kPolicy, R"("previous_sha256":null)", R"("previous_sha256":"")"), "SITE_POLICY_PREVIOUS_SHA"},
      {replaced(kPolicy, R"("reason":"",)", R"("reason":"","reasons":"",)"), "SITE_POLICY_SCHEMA"},
      {replaced(kPolicy, R"("reason":"")", R"("reason":null)"), "SITE_POLICY_SCHEMA"},
      {replaced(kPolicy, R"("revision":1)", R"("revision":"1")"), "SITE_POLICY_SCHEMA"},
      {replaced(kPolicy, R"("port":502)", R"("port":"502")"), "SITE_POLICY_SCHEMA"},
      {replaced(kPolicy, R"("index_min":0,"value_domain":"bit")", R"("index_min":0)"), "SITE_POLICY_SCHEMA"},
      {replaced(kPolicy, R"("plc_endpoints":[)", R"("plc_endpoints":{"a":)"), "SITE_POLICY_NOT_CANONICAL"},
      {replaced(kPolicy, R"("plc_endpoints":[{"cidr":"10.0.0.0/8","port":502}])", R"("plc_endpoints":{})"),
       "SITE_POLICY_SCHEMA"},
      {"", "SITE_POLICY_NOT_CANONICAL"},
      {replaced(kPolicy, R"("reason":"")", R"("reason": "")"), "SITE_POLICY_NOT_CANONICAL"},
      {kPolicy + "\n", "SITE_POLICY_NOT_CANONICAL"},
      {"[]", "SITE_POLICY_SCHEMA"},
      {"\"policy\"", "SITE_POLICY_SCHEMA"},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(policy_code(text), code) << text;
}

TEST(SitePolicy, SizeBoundIsInclusive) {
  // A reason this long fails its own check, which only a text within the bound reaches.
  const auto with_reason_of = [](std::size_t length) {
    // The reason sits inside kPolicy, so the file grows by exactly length bytes.
    return replaced(kPolicy, R"("reason":"")", R"("reason":")" + std::string(length, 'r') + "\"");
  };
  // fill brings the whole file to 65536 bytes; if kPolicy were 700 bytes, fill would be 64836.
  const std::size_t fill = 65536 - kPolicy.size();
  ASSERT_EQ(with_reason_of(fill).size(), 65536u);
  // At the bound the file is read, and it stops at its reason, far over the 200-character limit.
  EXPECT_EQ(policy_code(with_reason_of(fill)), "SITE_POLICY_SCHEMA");
  // One byte over the bound, the file is refused before it is read.
  EXPECT_EQ(policy_code(with_reason_of(fill + 1)), "SITE_POLICY_NOT_CANONICAL");
}

struct PolicyCase {
  const char* name;
  std::function<void(PolicyFile&)> edit;
  const char* code;
};

// 64 lower-case hex characters, the form a previous digest must take.
const std::string kDigest = std::string(64, 'e');
// A two-byte UTF-8 character: the cases show that updated_by is bounded in bytes and reason in
// characters.
const std::string kTwoByteE = "\xc3\xa9";

std::string repeated(const std::string& text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// Edits of the fixture policy outside its allowlist, each against the first check it
// must fail; cases that pass mark the bounds.
const std::vector<PolicyCase>& policy_cases() {
  // The cases marked "before" fix the order of the checks: revision before previous digest,
  // previous digest before the update fields, update fields before the endpoint count, the count
  // before the rules, and the rules before the allowlist.
  static const std::vector<PolicyCase> cases = {
      {"schema", [](PolicyFile& p) { p.schema = "quastrel-site-policy/1"; }, "SITE_POLICY_SCHEMA"},
      {"profile family", [](PolicyFile& p) { p.profile_family = "kestrane-mx-profile/2"; }, "SITE_POLICY_SCHEMA"},
      {"revision 0 before the previous digest",
       [](PolicyFile& p) {
         p.revision = 0;
         // Revision 0 is refused by the schema check, so the malformed previous digest is never
         // reached.
         p.previous_sha256 = "x";
       },
       "SITE_POLICY_SCHEMA"},
      {"revision 1 naming a previous", [](PolicyFile& p) { p.previous_sha256 = kDigest; }, "SITE_POLICY_PREVIOUS_SHA"},
      {"revision 2 naming none", [](PolicyFile& p) { p.revision = 2; }, "SITE_POLICY_PREVIOUS_SHA"},
      {"revision 2, upper-case previous",
       [](PolicyFile& p) {
         // A previous digest must be exactly 64 lower-case hex characters; upper case or 63
         // characters fails.
         p.revision = 2;
         p.previous_sha256 = std::string(64, 'E');
       },
       "SITE_POLICY_PREVIOUS_SHA"},
      {"revision 2, 63-character previous",
       [](PolicyFile& p) {
         p.revision = 2;
         p.previous_sha256 = std::string(63, 'e');
       },
       "SITE_POLICY_PREVIOUS_SHA"},
      {"revision 2, previous given",
       [](PolicyFile& p) {
         // Revision 2 with a well-formed previous digest passes; its value is not compared to any
         // earlier policy here.
         p.revision = 2;
         p.previous_sha256 = kDigest;
       },
       "OK"},
      {"previous digest before the update fields",
       [](PolicyFile& p) {
         p.previous_sha256 = kDigest;
         // The bad previous digest is reported, not the empty timestamp.
         p.updated_utc = "";
       },
       "SITE_POLICY_PREVIOUS_SHA"},
      {"timestamp Feb 30", [](PolicyFile& p) { p.updated_utc = "2024-02-30T00:00:00Z"; }, "SITE_POLICY_SCHEMA"},
      {"timestamp with offset", [](PolicyFile& p) { p.updated_utc = "2024-02-01T00:00:00+00:00"; },
       "SITE_POLICY_SCHEMA"},
      {"updated_by empty", [](PolicyFile& p) { p.updated_by = ""; }, "SITE_POLICY_SCHEMA"},
      {"updated_by 128 bytes", [](PolicyFile& p) { p.updated_by = std::string(128, 'b'); }, "OK"},
      {"updated_by 129 bytes", [](PolicyFile& p) { p.updated_by = std::string(129, 'b'); }, "SITE_POLICY_SCHEMA"},
      {"updated_by 64 characters in 128 bytes", [](PolicyFile& p) { p.updated_by = repeated(kTwoByteE, 64); }, "OK"},
      {"updated_by 65 characters in 130 bytes", [](PolicyFile& p) { p.updated_by = repeated(kTwoByteE, 65); },
       "SITE_POLICY_SCHEMA"},
      {"reason empty", [](PolicyFile& p) { p.reason = ""; }, "OK"},
      {"reason 200 characters in 400 bytes", [](PolicyFile& p) { p.reason = repeated(kTwoByteE, 200); }, "OK"},
      {"reason 201 characters", [](PolicyFile& p) { p.reason = std::string(201, 'r'); }, "SITE_POLICY_SCHEMA"},
      {"reason 201 two-byte characters", [](PolicyFile& p) { p.reason = repeated(kTwoByteE, 201); },
       "SITE_POLICY_SCHEMA"},
      {"hourly limit 0", [](PolicyFile& p) { p.max_write_operations_per_hour = 0; }, "SITE_POLICY_SCHEMA"},
      {"hourly limit 1", [](PolicyFile& p) { p.max_write_operations_per_hour = 1; }, "OK"},
      {"hourly limit 600", [](PolicyFile& p) { p.max_write_operations_per_hour = 600; }, "OK"},
      {"hourly limit 601", [](PolicyFile& p) { p.max_write_operations_per_hour = 601; }, "SITE_POLICY_SCHEMA"},
      {"no endpoint rules", [](PolicyFile& p) { p.plc_endpoints.clear(); }, "OK"},
      {"16 endpoint rules",
       [](PolicyFile& p) {
         // Sixteen rules is the limit, and identical rules are accepted.
         p.plc_endpoints.assign(16, {"10.0.0.0/8", 502});
       },
       "OK"},
      {"17 endpoint rules",
       [](PolicyFile& p) {
         p.plc_endpoints.assign(17, {"10.0.0.0/8", 502});
       },
       "SITE_POLICY_ENDPOINT_COUNT"},
      {"update fields before the rule count",
       [](PolicyFile& p) {
         // An empty updated_by is reported ahead of seventeen rules.
         p.updated_by = "";
         p.plc_endpoints.assign(17, {"10.0.0.0/8", 502});
       },
       "SITE_POLICY_SCHEMA"},
      {"rule count before the rules",
       [](PolicyFile& p) {
         // Seventeen rules, each with a bad address and port, still give the count error.
         p.plc_endpoints.assign(17, {"8.8.8.8/24", 0});
       },
       "SITE_POLICY_ENDPOINT_COUNT"},
      {"first failing rule decides",
       [](PolicyFile& p) {
         // The second rule has host bits set and the third has no prefix; the second decides.
         p.plc_endpoints = {{"10.0.0.0/8", 502}, {"10.0.0.1/8", 502}, {"10.0.0.0", 502}};
       },
       "SITE_POLICY_ENDPOINT_HOST_BITS"},
      {"rules before the allowlist",
       [](PolicyFile& p) {
         // A loopback rule fails before the emptied allowlist schema is looked at.
         p.plc_endpoints = {{"127.0.0.1/32", 502}};
         p.write_allowlist.schema = "";
       },
       "SITE_POLICY_ENDPOINT_NOT_RFC1918"},
  };
  return cases;
}

TEST(SitePolicy, PolicyFieldChecksInOrder) {
  for (const PolicyCase& c : policy_cases()) {
    PolicyFile file = test_support::valid_site_policy();
    c.edit(file);
    EXPECT_EQ(policy_code(file), c.code) << c.name;
  }
}

struct RuleCase {
  const char* cidr;
  std::uint64_t port;
  const char* code;
};

TEST(EndpointRule, FormPrefixHostBitsAndPrivateRange) {
  const RuleCase cases[] = {
      {"10.0.0.0/8", 502, "OK"},
      {"10.0.0.0/32", 502, "OK"},
      {"10.255.255.255/32", 1, "OK"},
      {"192.168.1.10/32", 65535, "OK"},
      {"172.16.0.0/12", 502, "OK"},
      {"172.31.255.0/24", 502, "OK"},
      {"192.168.0.0/16", 502, "OK"},
      {"10.0.0.1/8", 502, "SITE_POLICY_ENDPOINT_HOST_BITS"},
      {"10.0.0.0/08", 502, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"10.0.0.0/7", 502, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"10.0.0.0/0", 502, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"10.0.0.0/33", 502, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"10.0.0.0/100", 502, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"10.0.0.0", 502, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"10.0.0.0/", 502, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"10.0.0.0/8/8", 502, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"10.0.0.0/+8", 502, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"10.0.0.0/8 ", 502, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"010.0.0.0/8", 502, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"10.0.0/8", 502, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"/8", 502, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"10.0.0.0/8", 0, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"10.0.0.0/8", 65536, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"10.0.0.0/8", 4294967798, "SITE_POLICY_ENDPOINT_FORMAT"},  // 502 above 2^32
      {"10.0.0.0/7", 0, "SITE_POLICY_ENDPOINT_FORMAT"},
      {"172.32.0.0/16", 502, "SITE_POLICY_ENDPOINT_NOT_RFC1918"},
      {"172.15.0.0/16", 502, "SITE_POLICY_ENDPOINT_NOT_RFC1918"},
      {"172.16.0.0/11", 502, "SITE_POLICY_ENDPOINT_HOST_BITS"},
      {"172.0.0.0/11", 502, "SITE_POLICY_ENDPOINT_NOT_RFC1918"},
      {"192.168.0.0/15", 502, "SITE_POLICY_ENDPOINT_NOT_RFC1918"},
      {"192.169.0.0/16", 502, "SITE_POLICY_ENDPOINT_NOT_RFC1918"},
      {"127.0.0.1/32", 502, "SITE_POLICY_ENDPOINT_NOT_RFC1918"},
      {"127.0.0.0/8", 502, "SITE_POLICY_ENDPOINT_NOT_RFC1918"},
      {"11.0.0.0/8", 502, "SITE_POLICY_ENDPOINT_NOT_RFC1918"},
      {"8.8.8.0/24", 502, "SITE_POLICY_ENDPOINT_NOT_RFC1918"},
      {"100.64.0.0/10", 502, "SITE_POLICY_ENDPOINT_NOT_RFC1918"},
      {"8.8.8.8/24", 502, "SITE_POLICY_ENDPOINT_HOST_BITS"},
  };
  for (const RuleCase& c : cases) {
    const auto rule = parse_endpoint_rule(c.cidr, c.port);
    EXPECT_EQ(test_support::code_of(rule), c.code) << c.cidr << " port " << c.port;
  }
  EXPECT_EQ(*parse_endpoint_rule("172.20.0.0/14", 65535), (EndpointNet{{172, 20, 0, 0}, 65535, 14}));
}

// Builds and validates the fixture policy with only these rules; a failed validation is reported
// as a test failure.
SitePolicy policy_with_rules(const std::vector<EndpointRule>& rules) {
  PolicyFile file = test_support::valid_site_policy();
  file.plc_endpoints = rules;
  auto policy = validate_site_policy(util::as_bytes(test_support::site_policy_text(file)));
  EXPECT_TRUE(policy);
  return *policy;
}

TEST(EndpointRule, AllowedEndpointsMatchPortAndNetwork) {
  const SitePolicy wide = policy_with_rules({{"10.0.0.0/8", 502}});
  // A rule matches when the port is equal and the address shares the network's first prefix-length
  // bits.
  EXPECT_TRUE(site_endpoints_allow(wide, {10, 200, 1, 1}, 502));
  // The network address itself matches.
  EXPECT_TRUE(site_endpoints_allow(wide, {10, 0, 0, 0}, 502));
  EXPECT_FALSE(site_endpoints_allow(wide, {10, 200, 1, 1}, 503));
  EXPECT_FALSE(site_endpoints_allow(wide, {11, 0, 0, 1}, 502));

  const SitePolicy hosts = policy_with_rules({{"192.168.1.10/32", 5007}, {"172.16.4.0/22", 502}});
  EXPECT_TRUE(site_endpoints_allow(hosts, {192, 168, 1, 10}, 5007));
  EXPECT_FALSE(site_endpoints_allow(hosts, {192, 168, 1, 11}, 5007));
  EXPECT_FALSE(site_endpoints_allow(hosts, {192, 168, 1, 10}, 502));
  EXPECT_TRUE(site_endpoints_allow(hosts, {172, 16, 7, 255}, 502));
  EXPECT_FALSE(site_endpoints_allow(hosts, {172, 16, 8, 0}, 502));

  // With no rules, no endpoint is allowed.
  EXPECT_FALSE(site_endpoints_allow(policy_with_rules({}), {10, 0, 0, 1}, 502));
}

// An allowlist of these entries, sealed again, so its entry checks are reached.
std::string code_of_allow(const std::vector<AllowFile>& entries) {
  PolicyFile file = test_support::valid_site_policy();
  file.write_allowlist.allow = entries;
  // Sealing again gives the allowlist a digest over the new entries, so the entry checks decide
  // the code.
  test_support::seal_allowlist(file);
  return policy_code(file);
}

struct AllowCase {
  const char* name;
  std::vector<AllowFile> entries;
  const char* code;
};

AllowFile with_domain(AllowFile entry, util::JsonValue domain) {
  entry.value_domain = std::move(domain);
  return entry;
}

// Builds a value-domain object with exactly the given members.
util::JsonValue object_of(std::initializer_list<std::pair<const char*, util::JsonValue>> members) {
  util::JsonObject object;
  for (const auto& [key, value] : members) object.insert_or_assign(key, value);
  return util::JsonValue(std::move(object));
}

TEST(WriteAllowlist, EntriesWithinTheProfileHardLimits) {
  // The limits seen here are: D indexes 0 to 1 with a min/max object within 0 to 65535, M indexes
  // 0 to 63, and Y indexes 0 to 1, bit devices taking the text "bit". Device is checked before
  // index, and index before domain. A reversed index range is a limit error and a reversed value
  // range a domain error. More than 64 entries is an allowlist schema error.
  const AllowCase cases[] = {
      {"no entries", {}, "OK"},
      {"D at its limits", {word_allow(0, 1, 0, 65535)}, "OK"},
      {"D index past its limit", {word_allow(0, 2, 0, 1)}, "SITE_ALLOWLIST_OUTSIDE_PROFILE_HARD_LIMIT"},
      {"D index reversed", {word_allow(1, 0, 0, 1)}, "SITE_ALLOWLIST_OUTSIDE_PROFILE_HARD_LIMIT"},
      {"D value past its limit", {word_allow(0, 1, 0, 65536)}, "SITE_ALLOWLIST_VALUE_DOMAIN"},
      {"D values reversed", {word_allow(0, 1, 5, 4)}, "SITE_ALLOWLIST_VALUE_DOMAIN"},
      {"D single value", {word_allow(1, 1, 7, 7)}, "OK"},
      {"M at its limit", {bit_allow("M", 0, 63)}, "OK"},
      {"M one index", {bit_allow("M", 63, 63)}, "OK"},
      {"M index past its limit", {bit_allow("M", 0, 64)}, "SITE_ALLOWLIST_OUTSIDE_PROFILE_HARD_LIMIT"},
      {"Y at its limit", {bit_allow("Y", 0, 1)}, "OK"},
      {"Y index past its limit", {bit_allow("Y", 2, 2)}, "SITE_ALLOWLIST_OUTSIDE_PROFILE_HARD_LIMIT"},
      {"device d", {bit_allow("d", 0, 1)}, "SITE_ALLOWLIST_DEVICE"},
      {"device DD", {bit_allow("DD", 0, 1)}, "SITE_ALLOWLIST_DEVICE"},
      {"device X", {bit_allow("X", 0, 1)}, "SITE_ALLOWLIST_DEVICE"},
      {"device empty", {bit_allow("", 0, 1)}, "SITE_ALLOWLIST_DEVICE"},
      {"device before index", {bit_allow("X", 0, 99)}, "SITE_ALLOWLIST_DEVICE"},
      {"index before value domain", {bit_allow("D", 0, 2)}, "SITE_ALLOWLIST_OUTSIDE_PROFILE_HARD_LIMIT"},
      {"D given bit", {bit_allow("D", 0, 1)}, "SITE_ALLOWLIST_VALUE_DOMAIN"},
      {"D with a third key",
       {with_domain(word_allow(0, 1, 0, 1), object_of({{"min", 0u}, {"max", 1u}, {"step", 1u}}))},
       "SITE_ALLOWLIST_VALUE_DOMAIN"},
      {"D without max", {with_domain(word_allow(0, 1, 0, 1), object_of({{"min", 0u}}))}, "SITE_ALLOWLIST_VALUE_DOMAIN"},
      {"D with min as text",
       {with_domain(word_allow(0, 1, 0, 1), object_of({{"min", "0"}, {"max", 1u}}))},
       "SITE_ALLOWLIST_VALUE_DOMAIN"},
      {"M given min and max", {with_domain(bit_allow("M", 0, 1), word_domain(0, 1))}, "SITE_ALLOWLIST_VALUE_DOMAIN"},
      {"M given BIT", {with_domain(bit_allow("M", 0, 1), "BIT")}, "SITE_ALLOWLIST_VALUE_DOMAIN"},
      {"Y given null", {with_domain(bit_allow("Y", 0, 1), nullptr)}, "SITE_ALLOWLIST_VALUE_DOMAIN"},
      {"first failing entry decides",
       {with_domain(bit_allow("M", 0, 1), 1u), bit_allow("X", 0, 1)},
       "SITE_ALLOWLIST_VALUE_DOMAIN"},
      {"64 entries", std::vector<AllowFile>(64, bit_allow("Y", 0, 1)), "OK"},
      {"65 entries", std::vector<AllowFile>(65, bit_allow("Y", 0, 1)), "SITE_ALLOWLIST_SCHEMA"},
  };
  for (const AllowCase& c : cases) EXPECT_EQ(code_of_allow(c.entries), c.code) << c.name;
}

// Checks on the allowlist's own fields, made after sealing: they come before the self-digest.
TEST(WriteAllowlist, OwnFields) {
  // Site ids must be non-empty and free of blanks, and 129 bytes is too long. A device key may not
  // hold a slash, and the stored digest must be 64 lower-case hex characters.
  const std::vector<std::pair<const char*, std::function<void(AllowlistFile&)>>> cases = {
      {"schema", [](AllowlistFile& a) { a.schema = "plc-l1-write-allowlist/2"; }},
      {"site id empty", [](AllowlistFile& a) { a.site_id = ""; }},
      {"site id with a blank", [](AllowlistFile& a) { a.site_id = "plant 7"; }},
      {"site id of 129 bytes", [](AllowlistFile& a) { a.site_id = std::string(129, 's'); }},
      {"device key with a slash", [](AllowlistFile& a) { a.plc_device_key = "line/2"; }},
      {"digest upper case", [](AllowlistFile& a) { a.allowlist_sha256 = std::string(64, 'A'); }},
      {"digest of 63 characters", [](AllowlistFile& a) { a.allowlist_sha256.pop_back(); }},
  };
  for (const auto& [name, edit] : cases) {
    PolicyFile file = test_support::valid_site_policy();
    edit(file.write_allowlist);
    EXPECT_EQ(policy_code(file), "SITE_ALLOWLIST_SCHEMA") << name;
  }
}

TEST(WriteAllowlist, SelfDigestIsOverTheCanonicalMembersWithoutItself) {
  PolicyFile file = test_support::valid_site_policy();
  // The seal is recomputed here from the allowlist value with its digest member removed.
  util::JsonValue unsealed = test_support::json_value_of(file.write_allowlist);
  unsealed.as_object()->erase("allowlist_sha256");
  const std::string canonical = test_support::canonical_text(unsealed);

  // Only the canonical text gives a matching seal; each variant departs from it in one way: a
  // blank, another key order, or the digest member left in.
  const std::vector<std::pair<const char*, std::string>> digested = {
      {"canonical text", canonical},
      {"with a blank", replaced(canonical, R"("allow":)", R"("allow": )")},
      {"another key order", replaced(replaced(canonical, R"("schema":"plc-l1-write-allowlist/1",)", ""), "{\"allow\"",
                                     R"({"schema":"plc-l1-write-allowlist/1","allow")")},
      {"with its own digest member",
       replaced(canonical, R"("plc_device_key")", R"("allowlist_sha256":"","plc_device_key")")},
  };
  for (const auto& [name, text] : digested) {
    file.write_allowlist.allowlist_sha256 = util::sha256_hex(util::as_bytes(text));
    EXPECT_EQ(policy_code(file), text == canonical ? "OK" : "SITE_ALLOWLIST_SHA_MISMATCH") << name;
  }

  // An edited entry without a new seal; the seal is checked before the entries.
  file = test_support::valid_site_policy();
  // Changing an entry after sealing breaks the seal.
  file.write_allowlist.allow[1].index_max = 62;
  EXPECT_EQ(policy_code(file), "SITE_ALLOWLIST_SHA_MISMATCH");
  // Even an unknown device, which the entry checks would refuse, gives the seal mismatch.
  file.write_allowlist.allow[1].device = "X";
  EXPECT_EQ(policy_code(file), "SITE_ALLOWLIST_SHA_MISMATCH");
}

// The reader accepts the array forms; only the object form has the member the
// self-digest is taken over.
TEST(WriteAllowlist, ArrayFormsAreRefusedAtTheSelfDigest) {
  const PolicyFile file = test_support::valid_site_policy();
  // The policy object with its allowlist given in array form.
  util::JsonValue nested = test_support::json_value_of(file);
  nested.as_object()->insert_or_assign("write_allowlist", test_support::json_array_of(file.write_allowlist));
  // Element 8 of the policy array form is its allowlist.
  util::JsonArray both = *test_support::json_array_of(file).as_array();
  both.at(8) = test_support::json_array_of(file.write_allowlist);
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"policy as an array", test_support::site_policy_array_text(file)},
      {"allowlist as an array", test_support::canonical_text(nested)},
      {"both as arrays", test_support::canonical_text(util::JsonValue(both))},
  };
  for (const auto& [name, text] : forms) {
    const auto value = util::parse_canonical_json(util::as_bytes(text), kMaxSitePolicyBytes);
    ASSERT_TRUE(value) << name;
    // All three forms read to the same PolicyFile as the object form.
    EXPECT_EQ(util::from_json_value<PolicyFile>(*value), file) << name;
    // Validation still refuses each one with the allowlist schema code.
    EXPECT_EQ(policy_code(text), "SITE_ALLOWLIST_SCHEMA") << name;
  }
}

TEST(SitePolicy, PolicyArrayFormLength) {
  const PolicyFile file = test_support::valid_site_policy();
  const util::JsonArray elements = *test_support::json_array_of(file).as_array();
  // The optional previous digest stands as null in the array form: ten elements read.
  EXPECT_TRUE(elements.at(2).is_null());
  util::JsonArray nine = elements;
  nine.pop_back();
  util::JsonArray eleven = elements;
  eleven.push_back(util::JsonValue(nullptr));
  // Nine or eleven elements are both schema errors.
  EXPECT_EQ(policy_code(test_support::canonical_text(util::JsonValue(nine))), "SITE_POLICY_SCHEMA");
  EXPECT_EQ(policy_code(test_support::canonical_text(util::JsonValue(eleven))), "SITE_POLICY_SCHEMA");
}

TEST(WriteAllowlist, PermittedWrites) {
  PolicyFile file = test_support::valid_site_policy();
  // M over indexes 0 to 63, D over indexes 0 and 1 with values 10 to 20, and Y at index 1 alone,
  // sealed so validation passes.
  file.write_allowlist.allow = {bit_allow("M", 0, 63), word_allow(0, 1, 10, 20), bit_allow("Y", 1, 1)};
  test_support::seal_allowlist(file);
  const auto policy = validate_site_policy(util::as_bytes(test_support::site_policy_text(file)));
  ASSERT_TRUE(policy);
  struct Write {
    WriteDevice device;
    std::uint32_t index;
    std::uint16_t value;
    bool permitted;
  };
  // Bit devices permit only 0 and 1, D permits values from min to max inclusive, and an index
  // outside its device's entry is refused.
  const Write writes[] = {
      {WriteDevice::M, 10, 0, true},  {WriteDevice::M, 10, 1, true},  {WriteDevice::M, 10, 2, false},
      {WriteDevice::M, 63, 1, true},  {WriteDevice::M, 64, 1, false}, {WriteDevice::D, 0, 15, true},
      {WriteDevice::D, 1, 10, true},  {WriteDevice::D, 1, 20, true},  {WriteDevice::D, 0, 1, false},
      {WriteDevice::D, 0, 21, false}, {WriteDevice::D, 2, 15, false}, {WriteDevice::Y, 1, 1, true},
      {WriteDevice::Y, 0, 1, false},  {WriteDevice::Y, 1, 15, false},
  };
  for (const Write& w : writes) {
    EXPECT_EQ(allowlist_permits_write(*policy, w.device, w.index, w.value), w.permitted)
        << static_cast<int>(w.device) << " " << w.index << " " << w.value;
  }

  file.write_allowlist.allow.clear();
  test_support::seal_allowlist(file);
  const auto empty = validate_site_policy(util::as_bytes(test_support::site_policy_text(file)));
  ASSERT_TRUE(empty);
  // With no entries, nothing is permitted.
  EXPECT_FALSE(allowlist_permits_write(*empty, WriteDevice::M, 0, 0));
}

TEST(SitePolicy, PolicyDigestCoversTheWholeFileAndTheAllowlistDigestOnlyTheAllowlist) {
  const std::string text = test_support::site_policy_text(test_support::valid_site_policy());
  // Doubling a blank inside a text value of the fixture policy keeps the file canonical and valid.
  const std::string edited = replaced(text, "first site policy", "first site  policy");
  const auto before = validate_site_policy(util::as_bytes(text));
  const auto after = validate_site_policy(util::as_bytes(edited));
  ASSERT_TRUE(before);
  ASSERT_TRUE(after);
  EXPECT_NE(before->policy_sha256, after->policy_sha256);
  EXPECT_EQ(after->policy_sha256, util::sha256_hex(util::as_bytes(edited)));
  // The edit lies outside the allowlist, so the allowlist digest stays the same while the policy
  // digest follows the file bytes.
  EXPECT_EQ(before->allowlist_sha256, after->allowlist_sha256);
}

}  // namespace
}  // namespace kestrane::trust

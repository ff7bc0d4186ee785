/*
 * Tests the trust-chain verifier. Lines are fed one at a time through verify_trust_chain_line into
 * a TrustChainState seeded with the test root's public key, and the code of the first refused line
 * is compared with an expected code. A table of one-mutation cases on the second line of a valid
 * two-line chain shows which check refuses each fault; rows with two faults show which check runs
 * first. Further tests cover how the state advances only on accepted lines and how
 * split_chain_lines frames raw input. They also cover how finish_trust_policy turns a verified
 * state into a policy whose authority keys find_authority_key looks up by id, role and time.
 */
#include "trust/trust_chain.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/signers/trust_signer.h"
#include "support/test_text.h"

namespace kestrane::trust {
namespace {

using test_support::MessageForm;
using test_support::SigningOptions;
using test_support::TestSigningKey;

// The verifier functions take the current time as a signed count of seconds, so the shared test
// clock is converted once here.
const std::int64_t kNow = static_cast<std::int64_t>(test_support::kTestNow);

// Every state in these tests is seeded with this key, so only lines whose envelope names and is
// signed by the test root can pass the signer checks.
Ed25519PublicKey root_key() { return TestSigningKey::test_root().public_key(); }

using test_support::replaced;

// Verifies lines in order; the code of the first refused line, or "OK".
std::string chain_code(const std::vector<std::string>& lines) {
  // A fresh state on each call, so a case never sees digests or sequence numbers left by another
  // case.
  TrustChainState state(root_key());
  for (const std::string& line : lines) {
    // Stops at the first refusal and returns its code; later lines are never checked. An empty
    // list returns "OK".
    auto verified = verify_trust_chain_line(state, util::as_bytes(line));
    if (!verified) return std::string(verified.error().code.text());
  }
  return "OK";
}

// Each case turns the second line of one valid two-line chain into a faulty one.
struct LineCase {
  const char* name;
  // Receives the freshly built payloads of both lines and returns the text of the second. Edits to
  // p[0] also reach the first line, because the test builds the first line from p[0] only after
  // this returns.
  std::function<std::string(std::vector<PolicyPayload>&)> second_line;
  // Expected result of chain_code for the pair: "OK" or the refusal code.
  const char* code;
};

// Empty options ({}) give the well-formed, root-signed line that the "valid" row expects to pass.
std::string signed_second(std::vector<PolicyPayload>& p, const SigningOptions& signing) {
  return test_support::trust_line(p[1], signing);
}

// The edit runs after signing, so the signature still covers the unedited payload and envelope.
// Only the field checks on the edited member can refuse the line, not a changed signed message.
std::string with_envelope(std::vector<PolicyPayload>& p, const std::function<void(SignedEnvelope&)>& edit) {
  SignedEnvelope envelope = test_support::sign_payload(test_support::policy_payload_text(p[1]));
  edit(envelope);
  return test_support::envelope_text(envelope);
}

// Signs whatever payload text it is given, so a payload the verifier would refuse still carries a
// good root signature and the payload checks themselves are reached.
std::string signed_payload_text(const std::string& payload) {
  return test_support::envelope_text(test_support::sign_payload(payload));
}

// Only the signer changes; every other option keeps its default.
SigningOptions signed_by(const TestSigningKey& key) {
  SigningOptions signing;
  signing.signer = key;
  return signing;
}

// Lets a case sign a different layout of the signed message. The default domain text is kept
// unless a case passes its own.
SigningOptions message_form(MessageForm form, std::string domain_text = "sollavant-m2 trust-policy v0.2") {
  SigningOptions signing;
  signing.form = form;
  signing.domain_text = std::move(domain_text);
  return signing;
}

// Entries "key-0" to "key-(count-1)", each with the write_confirmation role. With distinct ids the
// only fault probed is the count: eight pass and nine are refused.
std::vector<AuthorityKeyFile> keys(std::size_t count) {
  std::vector<AuthorityKeyFile> list;
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(test_support::authority_key_entry("key-" + std::to_string(i), "write_confirmation"));
  }
  return list;
}

const std::vector<LineCase>& line_cases() {
  // Built once; rows hold only lambdas and names, and each run hands them fresh payloads. The
  // 40001-byte row fails on TRUST_CHAIN_LINE_BOUND while the 40000-byte row gets past it to the
  // canonical check, so the bound is 40000 bytes inclusive.
  static const std::vector<LineCase> cases = {
      {"valid", [](auto& p) { return signed_second(p, {}); }, "OK"},
      {"line of 40001 bytes", [](auto&) { return std::string(40001, 'x'); }, "TRUST_CHAIN_LINE_BOUND"},
      {"line of 40000 bytes", [](auto&) { return std::string(40000, 'x'); }, "TRUST_ENVELOPE_NOT_CANONICAL"},
      {"empty line", [](auto&) { return std::string(); }, "TRUST_ENVELOPE_NOT_CANONICAL"},
      {"blank in the envelope", [](auto& p) { return replaced(signed_second(p, {}), "\"domain\":", "\"domain\": "); },
       "TRUST_ENVELOPE_NOT_CANONICAL"},
      {"sixth envelope member", [](auto& p) { return replaced(signed_second(p, {}), "}", ",\"zz\":\"\"}"); },
       "TRUST_ENVELOPE_SCHEMA"},
      {"fence-disposition envelope",
       [](auto& p) { return with_envelope(p, [](SignedEnvelope& e) { e.domain = "fence-disposition"; }); },
       "TRUST_ENVELOPE_DOMAIN"},
      {"upper-case signer id of the root",
       [](auto& p) {
         // The expected code shows that the letter case of the signer id is judged among the
         // envelope checks. This happens before the id is compared with the compiled root.
         return with_envelope(p, [](SignedEnvelope& e) {
           for (char& c : e.signer_key_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         });
       },
       "TRUST_ENVELOPE_DOMAIN"},
      {"upper-case payload hex",
       [](auto& p) {
         // Only the hex letter case changes, so the bytes it decodes to are the signed ones. The
         // refusal shows the payload hex must be lower case.
         return with_envelope(p, [](SignedEnvelope& e) {
           for (char& c : e.payload_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         });
       },
       "TRUST_PAYLOAD_HEX"},
      {"short signature",
       [](auto& p) { return with_envelope(p, [](SignedEnvelope& e) { e.signature_hex.resize(126); }); },
       "TRUST_SIGNATURE_HEX"},
      {"signed by another root", [](auto& p) { return signed_second(p, signed_by(test_support::second_root())); },
       "TRUST_SIGNER_NOT_COMPILED_ROOT"},
      // A well-formed id of another key is refused before the (valid) root signature is looked at.
      {"root signature naming another signer",
       [](auto& p) {
         // Pairs with the next row. Here the id names the second root and the signature is the
         // root's; there, the id names the root and the signature is another key's. Together they
         // show the id is compared with the root first, and the signature is verified against the
         // root key afterwards.
         return with_envelope(p, [](SignedEnvelope& e) {
           e.signer_key_id = test_support::key_id_of(test_support::second_root().public_key());
         });
       },
       "TRUST_SIGNER_NOT_COMPILED_ROOT"},
      {"another key's signature naming the root",
       [](auto& p) {
         // Signed by the second root, then relabelled with the root's id, so the id check passes
         // and only verification against the root key can refuse it.
         SigningOptions signing = signed_by(test_support::second_root());
         SignedEnvelope envelope = test_support::sign_payload(test_support::policy_payload_text(p[1]), signing);
         envelope.signer_key_id = test_support::key_id_of(TestSigningKey::test_root().public_key());
         return test_support::envelope_text(envelope);
       },
       "TRUST_SIGNATURE_INVALID"},
      {"signature over the payload alone",
       [](auto& p) { return signed_second(p, message_form(MessageForm::kSignedBytesOnly)); },
       "TRUST_SIGNATURE_INVALID"},
      {"signature without the zero byte",
       [](auto& p) { return signed_second(p, message_form(MessageForm::kDomainTextWithoutZeroByte)); },
       "TRUST_SIGNATURE_INVALID"},
      {"signature over the envelope's domain member",
       [](auto& p) { return signed_second(p, message_form(MessageForm::kDomainTextZeroByte, "trust-policy")); },
       "TRUST_SIGNATURE_INVALID"},
      // The signature is checked before the payload is even parsed.
      {"bad signature over a non-canonical payload",
       [](auto& p) {
         // Blanks after each colon alone would give TRUST_PAYLOAD_NOT_CANONICAL, as the next row
         // shows. Signing only the payload bytes makes the signature refusal win.
         const std::string payload = replaced(test_support::policy_payload_text(p[1]), ":", ": ");
         return test_support::envelope_text(
             test_support::sign_payload(payload, message_form(MessageForm::kSignedBytesOnly)));
       },
       "TRUST_SIGNATURE_INVALID"},
      {"non-canonical payload",
       [](auto& p) { return signed_payload_text(replaced(test_support::policy_payload_text(p[1]), ":", ": ")); },
       "TRUST_PAYLOAD_NOT_CANONICAL"},
      {"payload with a negative number",
       [](auto& p) {
         // The minus sign is refused at the canonical-form step, not later as a schema fault.
         return signed_payload_text(replaced(test_support::policy_payload_text(p[1]), "\"seq\":2", "\"seq\":-2"));
       },
       "TRUST_PAYLOAD_NOT_CANONICAL"},
      {"payload missing bootstrap_server_name",
       [](auto& p) {
         // The member and its trailing comma go together, so the text stays canonical and only the
         // schema check can refuse it.
         return signed_payload_text(replaced(test_support::policy_payload_text(p[1]),
                                             "\"bootstrap_server_name\":\"bootstrap.kestrane.test\",", ""));
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"payload with seq as text",
       [](auto& p) {
         // Quoting the number keeps the JSON canonical but gives seq the wrong type.
         return signed_payload_text(replaced(test_support::policy_payload_text(p[1]), "\"seq\":2", "\"seq\":\"2\""));
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"payload in the array form",
       [](auto& p) { return signed_payload_text(test_support::policy_payload_array_text(p[1])); }, "OK"},
      {"wrong payload schema",
       [](auto& p) {
         // One extra character is enough: the schema name must match exactly.
         p[1].schema += "x";
         return signed_second(p, {});
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"empty authority_id",
       [](auto& p) {
         p[1].authority_id.clear();
         return signed_second(p, {});
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"authority_id of 128 bytes on both lines",
       [](auto& p) {
         // Both lines get the same id, because changing it on the second line alone would be
         // TRUST_CHAIN_SCOPE_CHANGED. Relinking follows because the first payload's text has
         // changed. With 129 bytes refused in the next row, 128 is the longest id allowed.
         for (PolicyPayload& policy : p) policy.authority_id = std::string(128, 'a');
         test_support::relink(p);
         return signed_second(p, {});
       },
       "OK"},
      {"authority_id of 129 bytes",
       [](auto& p) {
         p[1].authority_id = std::string(129, 'a');
         return signed_second(p, {});
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"empty server_name",
       [](auto& p) {
         p[1].server_name.clear();
         return signed_second(p, {});
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"previous digest of 63 characters",
       [](auto& p) {
         // One character short of the 64-character digest form.
         p[1].previous_sha256.pop_back();
         return signed_second(p, {});
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"upper-case previous digest",
       [](auto& p) {
         // A single upper-case letter makes the digest a schema fault, caught before the link to
         // the previous line is compared.
         p[1].previous_sha256[0] = 'A';
         return signed_second(p, {});
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"empty server_spki",
       [](auto& p) {
         p[1].server_spki.clear();
         return signed_second(p, {});
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"empty server_ca_sha256",
       [](auto& p) {
         p[1].server_ca_sha256.clear();
         return signed_second(p, {});
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"empty client_ca_sha256",
       [](auto& p) {
         p[1].client_ca_sha256.clear();
         return signed_second(p, {});
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"empty bootstrap_server_name",
       [](auto& p) {
         p[1].bootstrap_server_name.clear();
         return signed_second(p, {});
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"issued at the expiry",
       [](auto& p) {
         // Equal times are refused, so issued_unix must be strictly before not_after_unix.
         p[1].issued_unix = p[1].not_after_unix;
         return signed_second(p, {});
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"nine keys",
       [](auto& p) {
         // Nine distinct keys are refused and eight pass in the next row, so a payload lists at
         // most eight keys.
         p[1].operation_authority_keys = keys(9);
         return signed_second(p, {});
       },
       "TRUST_PAYLOAD_SCHEMA"},
      {"eight keys",
       [](auto& p) {
         p[1].operation_authority_keys = keys(8);
         return signed_second(p, {});
       },
       "OK"},
      {"seq skips one",
       [](auto& p) {
         // After seq 1 the only accepted value is 2; 3 skips it and 1 repeats it.
         p[1].seq = 3;
         return signed_second(p, {});
       },
       "TRUST_CHAIN_NOT_NEXT"},
      {"seq repeats",
       [](auto& p) {
         p[1].seq = 1;
         return signed_second(p, {});
       },
       "TRUST_CHAIN_NOT_NEXT"},
      {"previous digest of the genesis",
       [](auto& p) {
         // Any previous digest other than that of the first payload is refused as not next.
         p[1].previous_sha256 = std::string(64, '0');
         return signed_second(p, {});
       },
       "TRUST_CHAIN_NOT_NEXT"},
      {"previous digest of the first envelope text",
       [](auto& p) {
         // The digest of the whole first line is refused. The link is taken over the payload text
         // alone, as the state test below also checks.
         p[1].previous_sha256 = test_support::payload_digest(test_support::trust_line(p[0]));
         return signed_second(p, {});
       },
       "TRUST_CHAIN_NOT_NEXT"},
      {"another server_name",
       [](auto& p) {
         // server_name and authority_id, in the next row, form the scope that must stay the same
         // along the chain.
         p[1].server_name = "other.kestrane.test";
         return signed_second(p, {});
       },
       "TRUST_CHAIN_SCOPE_CHANGED"},
      {"another authority_id",
       [](auto& p) {
         p[1].authority_id = "other-authority";
         return signed_second(p, {});
       },
       "TRUST_CHAIN_SCOPE_CHANGED"},
      {"another server_name and a wrong seq",
       [](auto& p) {
         // With both faults the sequence code wins, so linkage is checked before scope.
         p[1].server_name = "other.kestrane.test";
         p[1].seq = 5;
         return signed_second(p, {});
       },
       "TRUST_CHAIN_NOT_NEXT"},
  };
  return cases;
}

TEST(TrustChainLine, EachCheckRefusesOneMutationOfAValidChain) {
  for (const LineCase& c : line_cases()) {
    // Rebuilt for each row because second_line may edit the payloads.
    std::vector<PolicyPayload> policies = test_support::chain_policies(2);
    // Built before the first line so that edits to p[0] made by a row reach both lines.
    const std::string second = c.second_line(policies);
    const std::string first = test_support::trust_line(policies[0]);
    EXPECT_EQ(chain_code({first, second}), c.code) << c.name;
  }
}

TEST(TrustChainLine, FirstLineMustStartTheChain) {
  // A chain's first line must carry seq 1; both 0 and 2 are refused.
  for (const std::uint64_t seq : {0u, 2u}) {
    PolicyPayload first = test_support::valid_policy();
    first.seq = seq;
    EXPECT_EQ(chain_code({test_support::trust_line(first)}), "TRUST_CHAIN_NOT_NEXT") << seq;
  }
  PolicyPayload named = test_support::valid_policy();
  // A first line whose previous digest differs from the valid policy's is refused the same way as
  // a wrong seq.
  named.previous_sha256 = std::string(64, '1');
  EXPECT_EQ(chain_code({test_support::trust_line(named)}), "TRUST_CHAIN_NOT_NEXT");
}

TEST(TrustChainLine, AcceptedLinesAdvanceTheStateAndRefusedOnesLeaveIt) {
  const auto policies = test_support::chain_policies(2);
  const auto lines = test_support::trust_lines(policies);
  TrustChainState state(root_key());
  // The state derives root_key_id from the key it was seeded with.
  EXPECT_EQ(state.root_key_id, test_support::key_id_of(TestSigningKey::test_root().public_key()));
  ASSERT_TRUE(verify_trust_chain_line(state, util::as_bytes(lines[0])));
  const std::string first_digest = test_support::payload_digest(test_support::policy_payload_text(policies[0]));
  EXPECT_EQ(state.seq, 1u);
  // After one accepted line, previous_sha256 is that payload's digest, and scope is taken from the
  // line.
  EXPECT_EQ(state.previous_sha256, first_digest);
  ASSERT_TRUE(state.scope);
  EXPECT_EQ(state.scope->server_name, policies[0].server_name);

  // Replaying the first line is refused, and the state is left untouched: seq stays 1 and only one
  // digest is recorded.
  EXPECT_FALSE(verify_trust_chain_line(state, util::as_bytes(lines[0])));
  EXPECT_EQ(state.seq, 1u);
  EXPECT_EQ(state.payload_digests, std::vector<std::string>{first_digest});

  ASSERT_TRUE(verify_trust_chain_line(state, util::as_bytes(lines[1])));
  EXPECT_EQ(state.seq, 2u);
  ASSERT_TRUE(state.current);
  // current describes the last accepted payload, and payload_digests gains one entry per accepted
  // line.
  EXPECT_EQ(state.current->digest, test_support::payload_digest(test_support::policy_payload_text(policies[1])));
  EXPECT_EQ(state.payload_digests.size(), 2u);
}

TEST(TrustChainFraming, SplitsAtEveryLineFeed) {
  // Input must end in a line feed: empty input, and input whose last byte is not a line feed, are
  // refused.
  EXPECT_FALSE(split_chain_lines(util::as_bytes("")));
  EXPECT_FALSE(split_chain_lines(util::as_bytes("a")));
  EXPECT_FALSE(split_chain_lines(util::as_bytes("a\nb")));
  // Every line feed ends a line. The empty middle line is kept, and "b\r" keeps its carriage
  // return, giving sizes 1, 0 and 2.
  const auto lines = split_chain_lines(util::as_bytes("a\n\nb\r\n"));
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0].size(), 1u);
  EXPECT_EQ((*lines)[1].size(), 0u);
  EXPECT_EQ((*lines)[2].size(), 2u);
  // A lone line feed gives one empty line.
  EXPECT_EQ(split_chain_lines(util::as_bytes("\n"))->size(), 1u);
}

// ---- finishing a verified chain into the policy

TrustChainState verified_state(const std::vector<PolicyPayload>& policies) {
  TrustChainState state(root_key());
  for (const std::string& line : test_support::trust_lines(policies)) {
    // EXPECT rather than ASSERT: a refused line is reported, and the loop goes on with the state
    // unchanged.
    EXPECT_TRUE(verify_trust_chain_line(state, util::as_bytes(line)));
  }
  return state;
}

std::string finish_code(const std::vector<PolicyPayload>& policies, std::int64_t now = kNow) {
  const auto policy = finish_trust_policy(verified_state(policies), now);
  // Returns "OK" or the refusal code, as chain_code does for lines.
  return policy ? "OK" : std::string(policy.error().code.text());
}

TEST(FinishTrustPolicy, EmptyChainAndExpiry) {
  // A state with no accepted line cannot be finished.
  EXPECT_EQ(finish_trust_policy(TrustChainState(root_key()), kNow).error().code, "TRUST_CHAIN_EMPTY");
  const auto policies = test_support::chain_policies(1);
  const auto expiry = static_cast<std::int64_t>(policies[0].not_after_unix);
  // The expiry is exclusive. With now equal to not_after_unix the policy is expired; one second
  // earlier it is valid, and a negative time is refused.
  EXPECT_EQ(finish_code(policies, expiry), "TRUST_POLICY_EXPIRED");
  EXPECT_EQ(finish_code(policies, expiry - 1), "OK");
  EXPECT_EQ(finish_code(policies, -1), "TRUST_POLICY_EXPIRED");
  // Issued in the future is not refused: only the expiry is compared with the time.
  EXPECT_EQ(finish_code(policies, static_cast<std::int64_t>(policies[0].issued_unix) - 100), "OK");

  // The expiry is decided before any listed key is looked at.
  std::vector<PolicyPayload> bad_key = test_support::chain_policies(1);
  // The unknown role "release" is a key fault, but only once the time lies before the expiry.
  bad_key[0].operation_authority_keys = {test_support::authority_key_entry("k", "release")};
  EXPECT_EQ(finish_code(bad_key, expiry), "TRUST_POLICY_EXPIRED");
  EXPECT_EQ(finish_code(bad_key, expiry - 1), "TRUST_AUTHORITY_KEY");
}

struct KeyCase {
  const char* name;
  // Edits the two-entry key list in place before the chain is signed.
  std::function<void(std::vector<AuthorityKeyFile>&)> edit;
};

TEST(FinishTrustPolicy, EachKeyRuleRefusesTheWholePolicy) {
  // Each rule is probed on the second entry. Each key has exactly one known, lower-case role and a
  // non-empty window. Each id is lower case and not copied from the other entry. Each public key
  // is 32 bytes written as 64 lower-case hex characters, and is neither the root key nor a
  // duplicate, even under another role.
  const std::vector<KeyCase> cases = {
      {"two roles", [](auto& k) { k[1].roles.push_back("fence_disposition"); }},
      {"no role", [](auto& k) { k[1].roles.clear(); }},
      {"role in another letter case", [](auto& k) { k[1].roles = {"Write_confirmation"}; }},
      {"unknown role", [](auto& k) { k[1].roles = {"release"}; }},
      {"empty window", [](auto& k) { k[1].not_before_unix = k[1].not_after_unix; }},
      {"upper-case key id",
       [](auto& k) {
         for (char& c : k[1].key_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }},
      {"key id of another key", [](auto& k) { k[1].key_id = k[0].key_id; }},
      {"public key of 31 bytes", [](auto& k) { k[1].ed25519_public_hex.resize(62); }},
      {"public key of 33 bytes", [](auto& k) { k[1].ed25519_public_hex += "00"; }},
      {"public key in upper case",
       [](auto& k) {
         for (char& c : k[1].ed25519_public_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }},
      {"the root key",
       [](auto& k) {
         const auto root = TestSigningKey::test_root().public_key();
         k[1].ed25519_public_hex = test_support::hex_of(root);
         k[1].key_id = test_support::key_id_of(root);
       }},
      {"the same key twice", [](auto& k) { k[1] = k[0]; }},
      {"the same key twice under both roles",
       [](auto& k) {
         k[1] = k[0];
         k[1].roles = {"fence_disposition"};
       }},
  };
  for (const KeyCase& c : cases) {
    std::vector<PolicyPayload> policies = test_support::chain_policies(1);
    auto& listed = policies[0].operation_authority_keys;
    listed = {test_support::authority_key_entry("first", "write_confirmation"),
              test_support::authority_key_entry("second", "fence_disposition")};
    // The untouched list passes first, so the refusal that follows comes from that row's edit
    // alone. One faulty entry refuses the whole policy.
    EXPECT_EQ(finish_code(policies), "OK") << c.name;
    c.edit(listed);
    EXPECT_EQ(finish_code(policies), "TRUST_AUTHORITY_KEY") << c.name;
  }
}

TEST(FinishTrustPolicy, OnlyTheLastLineCounts) {
  std::vector<PolicyPayload> policies = test_support::chain_policies(2);
  // The first line has an unknown role, and an expiry before the test clock. The line checks
  // accept it, so roles and expiry are judged only when finishing, and only for the last line.
  policies[0].operation_authority_keys = {test_support::authority_key_entry("old", "bogus")};
  policies[0].not_after_unix = test_support::kTestNow - 10;
  policies[0].issued_unix = policies[0].not_after_unix - 10;
  policies[1].operation_authority_keys = {test_support::authority_key_entry("new", "fence_disposition")};
  policies[1].not_after_unix = test_support::kTestNotAfterUnix + 5;
  // Relinking follows because edits to the first payload change its digest, which the second line
  // must name.
  test_support::relink(policies);

  const auto policy = finish_trust_policy(verified_state(policies), kNow);
  ASSERT_TRUE(policy) << policy.error().code;
  EXPECT_EQ(policy->seq, 2u);
  EXPECT_EQ(policy->not_after_unix, test_support::kTestNotAfterUnix + 5);
  // seq, expiry, digest and keys of the finished policy all come from the second payload.
  EXPECT_EQ(policy->policy_sha256, test_support::payload_digest(test_support::policy_payload_text(policies[1])));
  ASSERT_EQ(policy->authority_keys.size(), 1u);
  const AuthorityKey& key = policy->authority_keys[0];
  EXPECT_EQ(key.key_id, policies[1].operation_authority_keys[0].key_id);
  // The listed hex is decoded into public_key, and it round-trips to the same text.
  EXPECT_EQ(test_support::hex_of(key.public_key), policies[1].operation_authority_keys[0].ed25519_public_hex);
  EXPECT_EQ(key.roles, std::vector<std::string>{"fence_disposition"});
}

TEST(FindAuthorityKey, WindowIdAndRole) {
  std::vector<PolicyPayload> policies = test_support::chain_policies(1);
  auto listed = test_support::authority_key_entry("signer", "write_confirmation");
  // A 60-second window starting at the test clock.
  listed.not_before_unix = test_support::kTestNow;
  listed.not_after_unix = test_support::kTestNow + 60;
  policies[0].operation_authority_keys = {listed};
  const auto policy = finish_trust_policy(verified_state(policies), kNow);
  ASSERT_TRUE(policy);

  // The window is half-open: kNow and kNow + 59 are inside, while kNow - 1 and kNow + 60 are not.
  EXPECT_TRUE(find_authority_key(*policy, listed.key_id, "write_confirmation", kNow));
  EXPECT_TRUE(find_authority_key(*policy, listed.key_id, "write_confirmation", kNow + 59));
  EXPECT_FALSE(find_authority_key(*policy, listed.key_id, "write_confirmation", kNow - 1));
  EXPECT_FALSE(find_authority_key(*policy, listed.key_id, "write_confirmation", kNow + 60));
  // A matching id under another role, an unknown id, or a negative time all find nothing.
  EXPECT_FALSE(find_authority_key(*policy, listed.key_id, "fence_disposition", kNow));
  EXPECT_FALSE(find_authority_key(*policy, std::string(64, '0'), "write_confirmation", kNow));
  EXPECT_FALSE(find_authority_key(*policy, listed.key_id, "write_confirmation", -1));
}

}  // namespace
}  // namespace kestrane::trust

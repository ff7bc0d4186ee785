/*
 * Tests load_trust_policy_chain, which reads an installed chain file and an optional update file
 * against a root key and a time. It returns either the loaded chain, with its sequence counts and
 * payload digests, or a TrustChainError whose first member is true in these expectations only for
 * refusals blamed on the update. Each test builds a ChainFixture of four signed, linked policies,
 * installs the first two, and offers subsets or edited lines as the update. The helpers loaded and
 * refused turn a result into the side a test expects, so a wrong outcome shows as a failed
 * comparison rather than a bad access.
 */
#include "trust/chain_loading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/signers/trust_signer.h"
#include "trust/codes.h"

namespace kestrane::trust {
namespace {

// refused returns this code when a load succeeds, so a test that expects a refusal fails on the
// comparison instead of reading error() of a success.
KESTRANE_ERROR_CODE(ACCEPTED);  // a code of this test only

using test_support::TestSigningKey;

// The loader takes the time as a signed 64-bit count, so the shared test time is converted once
// here.
const std::int64_t kChainNow = static_cast<std::int64_t>(test_support::kTestNow);

// Lines are signed by the test root unless SigningOptions name another signer, so this key
// verifies every unedited fixture line.
Ed25519PublicKey chain_root_key() { return TestSigningKey::test_root().public_key(); }

// A valid chain of four lines: the first two installed, the rest offered as updates.
struct ChainFixture {
  // Four policies give lines for seq 1 to 4: two to install and two continuations to offer as
  // updates.
  std::vector<PolicyPayload> policies = test_support::chain_policies(4);
  std::vector<std::string> lines = test_support::trust_lines(policies);
  std::string installed = test_support::chain_file({lines[0], lines[1]});

  // After an edit of the policies: link, sign and install them again.
  void resign() {
    // Edits change the payload digests, so the links are recomputed first. lines and installed are
    // then rebuilt because they still hold text signed over the old payloads.
    test_support::relink(policies);
    lines = test_support::trust_lines(policies);
    installed = test_support::chain_file({lines[0], lines[1]});
  }

  // Frames the given lines as an update file and loads it over the current installed file; tests
  // pass another now only when they need one.
  TrustChainLoad load(const std::vector<std::string>& update_lines, std::int64_t now = kChainNow) const {
    const std::string update = test_support::chain_file(update_lines);
    return load_trust_policy_chain(util::as_bytes(installed), util::as_bytes(update), chain_root_key(), now);
  }
  // Expected digest of policy i's payload text, compared with payload_digests and policy_sha256.
  std::string digest(std::size_t i) const {
    return test_support::payload_digest(test_support::policy_payload_text(policies[i]));
  }
};

// On a refusal, records the failure with its code and returns an empty chain so the later field
// checks fail instead of reading a missing value.
LoadedTrustChain loaded(const TrustChainLoad& load) {
  if (!load) {
    ADD_FAILURE() << load.error().code;
    return {};
  }
  return *load;
}

TrustChainError refused(const TrustChainLoad& load) {
  if (!load) return load.error();
  return TrustChainError{false, ACCEPTED};
}

// A nullopt update means no update file at all: nothing is applied or matched, and the head stays
// at seq 2.
TEST(TrustChainLoading, InstalledChainAlone) {
  const ChainFixture f;
  const auto load = load_trust_policy_chain(util::as_bytes(f.installed), std::nullopt, chain_root_key(), kChainNow);
  const LoadedTrustChain chain = loaded(load);
  EXPECT_EQ(chain.installed_seq, 2u);
  EXPECT_EQ(chain.current_seq, 2u);
  EXPECT_EQ(chain.applied_updates, 0u);
  EXPECT_EQ(chain.already_installed_updates, 0u);
  EXPECT_EQ(chain.payload_digests, (std::vector<std::string>{f.digest(0), f.digest(1)}));
  EXPECT_EQ(chain.policy.policy_sha256, f.digest(1));

  // The single-file installer path must agree with the chain loader on the head digest and seq.
  const auto installer = load_installed_trust_policy(util::as_bytes(f.installed), chain_root_key(), kChainNow);
  ASSERT_TRUE(installer);
  EXPECT_EQ(installer->policy_sha256, chain.policy.policy_sha256);
  EXPECT_EQ(installer->seq, chain.policy.seq);
}

// Framing is checked before any line: a missing final newline or an empty file is a framing error.
// An extra newline passes framing, and the empty line it leaves then fails as an envelope. Both
// are blamed on the installed file.
TEST(TrustChainLoading, InstalledChainFraming) {
  const ChainFixture f;
  const std::string no_final_feed = f.lines[0];
  const std::string two_final_feeds = f.lines[0] + "\n\n";
  const auto load = [](const std::string& installed) {
    return refused(load_trust_policy_chain(util::as_bytes(installed), std::nullopt, chain_root_key(), kChainNow));
  };
  EXPECT_EQ(load(no_final_feed), (TrustChainError{false, trust::codes::TRUST_CHAIN_FRAMING}));
  EXPECT_EQ(load(""), (TrustChainError{false, trust::codes::TRUST_CHAIN_FRAMING}));
  EXPECT_EQ(load(two_final_feeds), (TrustChainError{false, trust::codes::TRUST_ENVELOPE_NOT_CANONICAL}));
  EXPECT_EQ(load_installed_trust_policy(util::as_bytes(two_final_feeds), chain_root_key(), kChainNow).error().code,
            trust::codes::TRUST_ENVELOPE_NOT_CANONICAL);
  EXPECT_EQ(load_installed_trust_policy(util::as_bytes(no_final_feed), chain_root_key(), kChainNow).error().code,
            trust::codes::TRUST_CHAIN_FRAMING);
}

// The installed file starts at seq 2 without seq 1, so it is refused as not the next line. The
// error stays on the installed side even though a valid update is offered.
TEST(TrustChainLoading, RefusedInstalledLineIsNotUpdateRelatedEvenWithAnUpdate) {
  ChainFixture f;
  f.installed = test_support::chain_file({f.lines[1]});
  EXPECT_EQ(refused(f.load({f.lines[2]})), (TrustChainError{false, trust::codes::TRUST_CHAIN_NOT_NEXT}));
}

TEST(TrustChainLoading, ContinuationsAreApplied) {
  const ChainFixture f;
  const LoadedTrustChain whole = loaded(f.load({f.lines[0], f.lines[1], f.lines[2], f.lines[3]}));
  EXPECT_EQ(whole.installed_seq, 2u);
  EXPECT_EQ(whole.current_seq, 4u);
  EXPECT_EQ(whole.applied_updates, 2u);
  EXPECT_EQ(whole.already_installed_updates, 2u);
  EXPECT_EQ(whole.payload_digests, (std::vector<std::string>{f.digest(0), f.digest(1), f.digest(2), f.digest(3)}));
  EXPECT_EQ(whole.policy.policy_sha256, f.digest(3));

  // Offering only the next line is enough; three digests cover the two installed lines and the one
  // applied.
  const LoadedTrustChain only_new = loaded(f.load({f.lines[2]}));
  EXPECT_EQ(only_new.current_seq, 3u);
  EXPECT_EQ(only_new.applied_updates, 1u);
  EXPECT_EQ(only_new.already_installed_updates, 0u);
  EXPECT_EQ(only_new.payload_digests.size(), 3u);
  EXPECT_EQ(only_new.policy.seq, 3u);
}

TEST(TrustChainLoading, CopyOfTheInstalledFileConfirmsEveryLine) {
  // Installed lines in the update file are only compared: verified again against the
  // advanced chain state, the first of them would be refused as not the next line.
  const ChainFixture f;
  const LoadedTrustChain chain = loaded(f.load({f.lines[0], f.lines[1]}));
  EXPECT_EQ(chain.applied_updates, 0u);
  EXPECT_EQ(chain.already_installed_updates, 2u);
  EXPECT_EQ(chain.current_seq, chain.installed_seq);
  EXPECT_EQ(chain.payload_digests.size(), 2u);
}

// Each case edits or re-signs a copy of a fixture policy. Every expected code carries the update
// flag, because the installed file itself stays valid.
TEST(TrustChainLoading, RefusedUpdates) {
  const ChainFixture f;
  // A copy of installed policy 0 with one field changed: it has the same seq as an installed line
  // but different bytes, so it counts as a fork.
  PolicyPayload forked = f.policies[0];
  forked.bootstrap_server_name = "forked.kestrane.test";
  PolicyPayload zero = f.policies[0];
  zero.seq = 0;
  PolicyPayload after_gap = f.policies[3];
  PolicyPayload foreign = f.policies[2];
  test_support::SigningOptions second_root;
  second_root.signer = test_support::second_root();
  PolicyPayload rescoped = f.policies[2];
  rescoped.server_name = "other.kestrane.test";
  // issued_unix is set equal to not_after_unix, giving a validity window of zero length.
  PolicyPayload inverted = f.policies[2];
  inverted.issued_unix = inverted.not_after_unix;
  PolicyPayload fence_domain = f.policies[2];
  test_support::SigningOptions fence_signing;
  // The payload is valid, but it is signed under the fence-disposition envelope domain instead of
  // the trust-policy one.
  fence_signing.envelope_domain = "fence-disposition";

  struct UpdateCase {
    const char* name;
    std::vector<std::string> update;
    util::Code code;
  };
  const std::vector<UpdateCase> cases = {
      {"installed line after a continuation", {f.lines[2], f.lines[0]}, trust::codes::TRUST_UPDATE_NOT_ORDERED},
      {"continuation given twice", {f.lines[2], f.lines[2]}, trust::codes::TRUST_UPDATE_NOT_A_CONTINUATION},
      {"gap", {f.lines[3]}, trust::codes::TRUST_UPDATE_NOT_A_CONTINUATION},
      {"out of order", {f.lines[3], f.lines[2]}, trust::codes::TRUST_UPDATE_NOT_A_CONTINUATION},
      {"fork below the head", {test_support::trust_line(forked)}, trust::codes::TRUST_UPDATE_FORKS_INSTALLED_CHAIN},
      {"fork signed by another key",
       {test_support::trust_line(forked, second_root)},
       trust::codes::TRUST_UPDATE_FORKS_INSTALLED_CHAIN},
      {"seq zero", {test_support::trust_line(zero)}, trust::codes::TRUST_UPDATE_FORKS_INSTALLED_CHAIN},
      // The whole line is compared, not only its payload.
      {"installed payload in another envelope form",
       {test_support::envelope_array_text(
           test_support::sign_payload(test_support::policy_payload_text(f.policies[0])))},
       trust::codes::TRUST_UPDATE_FORKS_INSTALLED_CHAIN},
      {"fork after a continuation",
       {f.lines[2], test_support::trust_line(forked)},
       trust::codes::TRUST_UPDATE_FORKS_INSTALLED_CHAIN},
      {"continuation by another root",
       {test_support::trust_line(foreign, second_root)},
       trust::codes::TRUST_UPDATE_SIGNATURE_INVALID},
      {"continuation with another server_name",
       {test_support::trust_line(rescoped)},
       trust::codes::TRUST_UPDATE_SCOPE_CHANGED},
      {"continuation issued at its expiry",
       {test_support::trust_line(inverted)},
       trust::codes::TRUST_UPDATE_PAYLOAD_INVALID},
      {"fence-disposition envelope",
       {test_support::trust_line(fence_domain, fence_signing)},
       trust::codes::TRUST_UPDATE_ENVELOPE_INVALID},
      {"empty line", {""}, trust::codes::TRUST_UPDATE_ENVELOPE_INVALID},
      {"payload in the array form",
       {test_support::envelope_text(
           test_support::sign_payload(test_support::policy_payload_array_text(f.policies[2])))},
       trust::codes::TRUST_UPDATE_PAYLOAD_INVALID},
      {"payload without seq",
       {test_support::envelope_text(test_support::sign_payload(R"({"schema":"x"})"))},
       trust::codes::TRUST_UPDATE_PAYLOAD_INVALID},
      {"seq as text",
       {test_support::envelope_text(test_support::sign_payload(R"({"seq":"3"})"))},
       trust::codes::TRUST_UPDATE_PAYLOAD_INVALID},
      {"payload not canonical",
       {test_support::envelope_text(test_support::sign_payload(R"({"seq": 3})"))},
       trust::codes::TRUST_UPDATE_PAYLOAD_INVALID},
  };
  // The case name is streamed with each failure so the failing row can be identified.
  for (const UpdateCase& c : cases) {
    EXPECT_EQ(refused(f.load(c.update)), (TrustChainError{true, c.code})) << c.name;
  }
  // An update file that is present but empty is a framing error blamed on the update, unlike the
  // nullopt update, which applies nothing.
  EXPECT_EQ(
      refused(load_trust_policy_chain(util::as_bytes(f.installed), util::as_bytes(""), chain_root_key(), kChainNow)),
      (TrustChainError{true, trust::codes::TRUST_CHAIN_FRAMING}));
  // A single update line without its final newline is a framing error in the update file.
  EXPECT_EQ(refused(load_trust_policy_chain(util::as_bytes(f.installed), util::as_bytes(f.lines[2]), chain_root_key(),
                                            kChainNow)),
            (TrustChainError{true, trust::codes::TRUST_CHAIN_FRAMING}));
}

TEST(TrustChainLoading, ExpiryIsTheUpdatesFaultOnlyWhenALineWasApplied) {
  ChainFixture f;
  // A not_after equal to now counts as expired, so the installed head at seq 2 is already out of
  // date.
  f.policies[1].not_after_unix = test_support::kTestNow;  // installed policy expired at now
  f.policies[2].not_after_unix = test_support::kTestNow;  // and so is the continuation
  // Only seq 4 is still valid at now, by one second.
  f.policies[3].not_after_unix = test_support::kTestNow + 1;
  f.resign();

  // With no update, an expired installed head is the installed file's fault.
  EXPECT_EQ(refused(load_trust_policy_chain(util::as_bytes(f.installed), std::nullopt, chain_root_key(), kChainNow)),
            (TrustChainError{false, trust::codes::TRUST_POLICY_EXPIRED}));
  // An update holding only an installed line applies nothing, so the expiry is still blamed on the
  // installed file.
  EXPECT_EQ(refused(f.load({f.lines[0]})), (TrustChainError{false, trust::codes::TRUST_POLICY_EXPIRED}));
  // Applying seq 3, which is itself expired, makes the update responsible.
  EXPECT_EQ(refused(f.load({f.lines[2]})), (TrustChainError{true, trust::codes::TRUST_POLICY_EXPIRED}));
  // Expiry is judged on the final head: passing through expired seq 3 to seq 4 loads.
  EXPECT_EQ(loaded(f.load({f.lines[2], f.lines[3]})).current_seq, 4u);
}

TEST(TrustChainLoading, BadKeyOfAnAppliedLineIsUpdateRelated) {
  ChainFixture f;
  // The applied line carries this authority key entry, and it is refused with the update flag set.
  f.policies[2].operation_authority_keys = {test_support::authority_key_entry("k", "WRITE_CONFIRMATION")};
  f.resign();
  EXPECT_EQ(refused(f.load({f.lines[2]})), (TrustChainError{true, trust::codes::TRUST_AUTHORITY_KEY}));
}

// Codes raised while verifying an offered line are translated into update codes. Several of them
// fold into one code, so a signer that is not the compiled root reports the same code as a bad
// signature.
TEST(TrustChainLoading, UpdateErrorMapping) {
  EXPECT_EQ(map_trust_update_error(trust::codes::TRUST_CHAIN_NOT_NEXT),
            (TrustChainError{true, trust::codes::TRUST_UPDATE_NOT_A_CONTINUATION}));
  EXPECT_EQ(map_trust_update_error(trust::codes::TRUST_CHAIN_SCOPE_CHANGED),
            (TrustChainError{true, trust::codes::TRUST_UPDATE_SCOPE_CHANGED}));
  EXPECT_EQ(map_trust_update_error(trust::codes::TRUST_SIGNATURE_INVALID),
            (TrustChainError{true, trust::codes::TRUST_UPDATE_SIGNATURE_INVALID}));
  EXPECT_EQ(map_trust_update_error(trust::codes::TRUST_SIGNER_NOT_COMPILED_ROOT),
            (TrustChainError{true, trust::codes::TRUST_UPDATE_SIGNATURE_INVALID}));
  EXPECT_EQ(map_trust_update_error(trust::codes::TRUST_PAYLOAD_SCHEMA),
            (TrustChainError{true, trust::codes::TRUST_UPDATE_PAYLOAD_INVALID}));
  EXPECT_EQ(map_trust_update_error(trust::codes::TRUST_CHAIN_LINE_BOUND),
            (TrustChainError{true, trust::codes::TRUST_UPDATE_PAYLOAD_INVALID}));
}

}  // namespace
}  // namespace kestrane::trust

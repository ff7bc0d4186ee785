/*
 * Tests for loading the site policy and the trust policy with its pending updates, each against a
 * fresh data root. A test installs files through the root, calls the loader with the fixed test
 * clock, and compares the returned code or state. For trust loads it then reads back the
 * trust_events log to see which refusals were recorded. Table tests call start_over between cases
 * so that no case sees another's files, and one test counts open calls under fault injection so it
 * can fail one chosen open.
 */
#include "localstate/policy_loading.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "localstate/codes.h"
#include "localstate/trust_events.h"
#include "native_test_support.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::localstate::testing {
namespace {

namespace faults = platform::faults;
using test_support::kTestNowMs;
using util::join_path;

// Three lines of one chain: the first is installed, the others are offered as updates.
struct Lines {
  // The three lines of a three-policy chain. In a fresh root the tests see installed_seq 1, so
  // all[1] is the direct next line and all[2] is one past it.
  std::vector<std::string> all = test_support::trust_lines(test_support::chain_policies(3));
  // A chain file holding only all[1]: loaded over installed seq 1, it gives policy seq 2 with one
  // applied update.
  std::string continuation() const { return test_support::chain_file({all[1]}); }
  // Skips a line: not a continuation of the installed chain.
  std::string gap() const { return test_support::chain_file({all[2]}); }
  // Text with no envelope at all, which the loader refuses as TRUST_UPDATE_ENVELOPE_INVALID.
  std::string garbage() const { return "not an envelope\n"; }
};

class PolicyLoading : public DataRootTest {
 protected:
  // With record false the load still refuses as usual but must leave trust_events untouched, as
  // the tests below check after each such call.
  util::Result<TrustPolicyState> load_trust(bool record = true) const {
    return load_trust_policy_with_updates(context(), kTestNowMs, record);
  }

  Lines lines;
};

TEST_F(PolicyLoading, TheSitePolicyLoadsWithItsAuditChain) {
  // Revision 3 of the site fixtures. policy_sha256 must be the digest of the policy text alone,
  // not of the audit chain.
  root().install_site(test_support::site_files(3));
  const auto policy = load_site_policy(context());
  ASSERT_TRUE(policy) << policy.error().code;
  EXPECT_EQ(policy->revision, 3u);
  EXPECT_EQ(policy->policy_sha256, sha256_of(test_support::site_files(3).policy));
}

// The path of a named file inside the site folder of `root`.
std::string site_file(const test_support::DataRoot& root, std::string_view name) {
  return join_path(root.context().site, name);
}

// Each case breaks more than one rule where it can, so the expected code shows which check runs
// first: folder ACL, then file ACL, then the size bound, then the audit tail.
TEST_F(PolicyLoading, SiteRefusalsComeInCheckOrder) {
  using Root = test_support::DataRoot;
  struct Case {
    const char* name;
    std::function<void(const Root&)> arrange;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"the process user may write the site folder",
       [](const Root& r) { grant_write(r.context().site, "S-1-5-32-544", r.context().user_sid); },
       "SITE_ACL_UNTRUSTED_WRITER"},
      {"the process user may write the audit chain, and the policy is too large",
       [](const Root& r) {
         // 65,537 bytes is one over the 65,536 bound. Because the ACL code still wins here, the
         // writer check on the audit file runs before the size check.
         r.install_site({std::string(65'537, 'x'), test_support::site_files(1).audit});
         grant_write(site_file(r, kSiteAuditFile), "S-1-5-32-544", r.context().user_sid);
       },
       "SITE_ACL_UNTRUSTED_WRITER"},
      {"a policy one byte over its bound",
       [](const Root& r) {
         r.install_site({std::string(65'537, 'x'), test_support::site_files(1).audit});
       },
       "GUARDED_FILE_TYPE_LINK_OR_BOUND"},
      {"the audit chain of another history",
       [](const Root& r) {
         // A revision 2 policy with the revision 3 audit chain, so the chain's tail does not match
         // the policy.
         r.install_site({test_support::site_files(2).policy, test_support::site_files(3).audit});
       },
       "SITE_POLICY_AUDIT_TAIL_MISMATCH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This also drops the fixture's first root, so each arrangement starts from a clean drive.
    start_over();
    c.arrange(root());
    EXPECT_EQ(code_of(load_site_policy(context())), c.code);
  }
}

TEST_F(PolicyLoading, APolicyOfExactlyItsBoundIsReadAndThenVerified) {
  // Exactly 65,536 bytes passes the bound. The 'x' text then fails verification, so any
  // SITE_POLICY_ code proves the bound is inclusive.
  root().install_site({std::string(65'536, 'x'), test_support::site_files(1).audit});
  const std::string code = code_of(load_site_policy(context()));
  // rfind at position 0 returns 0 only when the code starts with the prefix.
  EXPECT_EQ(code.rfind("SITE_POLICY_", 0), 0u) << code;
}

TEST_F(PolicyLoading, WithoutAPendingUpdateTheInstalledChainAloneLoadsAndNothingIsRecorded) {
  root().install_trust_chain(test_support::trust_chain_text(2));
  // First with no trust_updates folder, then with an empty one secured as native expects. Both
  // give seq 2 and no updates digest.
  for (const bool with_folder : {false, true}) {
    if (with_folder) {
      make_folder(member("trust_updates"));
      test_support::set_native_security(member("trust_updates"));
    }
    const auto state = load_trust();
    ASSERT_TRUE(state) << state.error().code;
    EXPECT_EQ(state->chain.policy.seq, 2u);
    EXPECT_EQ(state->chain.installed_seq, 2u);
    EXPECT_FALSE(state->updates_sha256);
  }
  // After both loads native holds only the folder made here, so a load with nothing refused
  // creates no trust_events log.
  EXPECT_EQ(folder_members(context().native), std::vector<std::string>{"trust_updates"});
}

TEST_F(PolicyLoading, AnAcceptedUpdateIsAppliedInMemoryWithItsDigest) {
  root().place_trust_update(lines.continuation());
  const auto state = load_trust();
  ASSERT_TRUE(state) << state.error().code;
  EXPECT_EQ(state->chain.installed_seq, 1u);
  EXPECT_EQ(state->chain.policy.seq, 2u);
  EXPECT_EQ(state->chain.applied_updates, 1u);
  EXPECT_EQ(state->updates_sha256, sha256_of(lines.continuation()));
  // An accepted update writes nothing to trust_events.
  EXPECT_TRUE(trust_events(context()).empty());
}

TEST_F(PolicyLoading, ARefusedUpdateIsRecordedOncePerChangeOfRefusal) {
  root().place_trust_update(lines.gap());
  EXPECT_EQ(code_of(load_trust()), "TRUST_UPDATE_REJECTED");
  // The expected record: kind, refusal code, installed seq 1, digest of the update file, and the
  // test clock.
  const TrustEvent gap_event{"rejected", "TRUST_UPDATE_NOT_A_CONTINUATION", 1, sha256_of(lines.gap()),
                             static_cast<std::uint64_t>(kTestNowMs)};
  EXPECT_EQ(trust_events(context()), std::vector<TrustEvent>{gap_event});

  // Same refusal, same file: no second record. A load with record false never records.
  EXPECT_EQ(code_of(load_trust()), "TRUST_UPDATE_REJECTED");
  EXPECT_EQ(code_of(load_trust(false)), "TRUST_UPDATE_REJECTED");
  EXPECT_EQ(trust_events(context()).size(), 1u) << "the same refusal is not recorded twice";

  // Going from gap to garbage and back to gap records both changes, because only the last event is
  // compared, giving three events.
  root().place_trust_update(lines.garbage());
  EXPECT_EQ(code_of(load_trust()), "TRUST_UPDATE_REJECTED");
  root().place_trust_update(lines.gap());
  EXPECT_EQ(code_of(load_trust()), "TRUST_UPDATE_REJECTED");
  const auto events = trust_events(context());
  ASSERT_EQ(events.size(), 3u) << "only the last event is compared";
  EXPECT_EQ(events[1].code, "TRUST_UPDATE_ENVELOPE_INVALID");
  EXPECT_EQ(events[1].updates_sha256, sha256_of(lines.garbage()));
  EXPECT_EQ(events[2], gap_event);
}

TEST_F(PolicyLoading, AnUnreadableUpdateIsRefusedWithItsOwnCodeAndRecordedOnlyWhenAsked) {
  root().place_trust_update(lines.continuation());
  // Granting write on the folder to S-1-1-0 makes the folder refused before the file is read. The
  // record's digest is then "unreadable".
  grant_write(member("trust_updates"), context().user_sid, "S-1-1-0");
  EXPECT_EQ(code_of(load_trust(false)), "NATIVE_ACL_BROAD_WRITER");
  EXPECT_TRUE(trust_events(context()).empty());
  EXPECT_EQ(code_of(load_trust()), "NATIVE_ACL_BROAD_WRITER");
  const auto events = trust_events(context());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, "NATIVE_ACL_BROAD_WRITER");
  EXPECT_EQ(events[0].updates_sha256, "unreadable");
  EXPECT_EQ(events[0].installed_seq, 1u);
}

TEST_F(PolicyLoading, AnUpdateFileWhoseMetadataCannotBeReadIsRefused) {
  make_folder(member("trust_updates"));
  test_support::set_native_security(member("trust_updates"));
  // The faults counter is reset so that the open count below covers only this load.
  faults::reset();
  ASSERT_TRUE(load_trust(false));
  // Without a file, the last open of the load is the look at the file's name.
  const std::uint64_t look_at_file = faults::calls(platform::FaultKind::open);
  root().place_trust_update(lines.continuation());
  faults::reset();
  // Fail exactly that open with access denied. The error must carry both the refusal code and the
  // Windows error.
  faults::fail_call(platform::FaultKind::open, look_at_file, platform::win_error::access_denied);
  const auto refused = load_trust(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), util::ErrorCode(codes::TRUST_UPDATE_METADATA_FAILED, platform::win_error::access_denied));
}

TEST_F(PolicyLoading, ARefusalThatCannotBeRecordedSaysSo) {
  // An empty file where the trust_events log belongs makes every recording fail, so a recorded
  // load reports NOT_RECORDED and an unrecorded one does not.
  make_file(member("trust_events"), "");
  root().place_trust_update(lines.gap());
  EXPECT_EQ(code_of(load_trust()), "TRUST_UPDATE_REJECTED_NOT_RECORDED");
  EXPECT_EQ(code_of(load_trust(false)), "TRUST_UPDATE_REJECTED");
  grant_write(member("trust_updates"), context().user_sid, "S-1-1-0");
  // An ACL refusal also reports NOT_RECORDED when its record cannot be written.
  EXPECT_EQ(code_of(load_trust()), "TRUST_UPDATE_REJECTED_NOT_RECORDED");
}

TEST_F(PolicyLoading, AFaultOfTheInstalledChainIsNeverRecorded) {
  root().place_trust_update(lines.gap());
  // An empty chain gives a framing error, and a chain that starts at all[1] is not the next line.
  // The gap update placed above is never judged or recorded in either case.
  root().install_trust_chain("");
  EXPECT_EQ(code_of(load_trust()), "TRUST_CHAIN_FRAMING");
  root().install_trust_chain(test_support::chain_file({lines.all[1]}));
  EXPECT_EQ(code_of(load_trust()), "TRUST_CHAIN_NOT_NEXT");
  EXPECT_TRUE(trust_events(context()).empty());
  // An unreadable update, however, is found (and recorded) before the installed chain is verified.
  grant_write(member("trust_updates"), context().user_sid, "S-1-1-0");
  EXPECT_EQ(code_of(load_trust()), "NATIVE_ACL_BROAD_WRITER");
  EXPECT_EQ(trust_events(context()).size(), 1u);
}

TEST_F(PolicyLoading, RecordingComparesOnlyTheCodeAndTheUpdateDigestOfTheLastEvent) {
  // Called directly. The second call differs only in installed seq and is dropped. The third
  // differs in digest and is appended.
  EXPECT_TRUE(record_trust_rejection(context(), codes::TRUST_POLICY_ROLLBACK, 4, "absent", -5));
  EXPECT_TRUE(record_trust_rejection(context(), codes::TRUST_POLICY_ROLLBACK, 9, "absent", 77));
  EXPECT_TRUE(record_trust_rejection(context(), codes::TRUST_POLICY_ROLLBACK, 4, "none", 78));
  const auto events = trust_events(context());
  ASSERT_EQ(events.size(), 2u);
  // The first record keeps seq 4 and stores time 0 for the -5 passed in.
  EXPECT_EQ(events[0], (TrustEvent{"rejected", "TRUST_POLICY_ROLLBACK", 4, "absent", 0}));
  EXPECT_EQ(events[1], (TrustEvent{"rejected", "TRUST_POLICY_ROLLBACK", 4, "none", 78}));
}

}  // namespace
}  // namespace kestrane::localstate::testing

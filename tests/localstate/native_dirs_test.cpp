/*
 * Tests the access checks on the native folder and on the trust events log, along with the fixed
 * data root paths. Each case arranges folders, owners, writers or mode bits under a fresh data
 * root, then compares the codes of check_native_dirs and check_trust_events_dir. The table shows
 * which objects each check inspects: faults on other native members leave the trust events check
 * at OK, while faults on native, the trust events log or the data root reach both checks. A last
 * test shows that the native check reports the data root before any member, then members in its
 * own table order.
 */
#include "localstate/native_dirs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "guards/codes.h"
#include "native_test_support.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"

namespace kestrane::localstate::testing {
namespace {

namespace hooks = platform::test_hooks;

// Well-known SIDs for Everyone and for the Administrators group.
constexpr const char* kEveryone = "S-1-1-0";
constexpr const char* kAdministrators = "S-1-5-32-544";

// The helpers return error codes as strings, "OK" on success, so expectations compare plain text.
class NativeDirs : public DataRootTest {
 protected:
  std::string user() const { return context().user_sid; }
  std::string native_check() const { return code_of(check_native_dirs(context())); }
  std::string trust_events_check() const { return code_of(check_trust_events_dir(context())); }
};

// The roots are fixed paths, not derived from the environment, and the trust updates chain lives
// under native.
TEST(DataRoots, AreTheFixedFoldersOfTheOneDataRoot) {
  const DataRoots roots = data_roots();
  EXPECT_EQ(roots.roots, std::vector<std::string>{"C:\\ProgramData\\Quastrel"});
  EXPECT_EQ(roots.site, "C:\\ProgramData\\Quastrel\\site");
  EXPECT_EQ(roots.trust, "C:\\ProgramData\\Quastrel\\trust");
  EXPECT_EQ(roots.native, "C:\\ProgramData\\Quastrel\\native");
  EXPECT_EQ(trust_updates_chain_path(roots),
            "C:\\ProgramData\\Quastrel\\native\\trust_updates\\trust_policy_chain.jsonl");
}

// The checks create nothing: after them native holds exactly the two folders the test made.
TEST_F(NativeDirs, AnEmptyOrPartlyFilledNativePassesAndNothingChanges) {
  EXPECT_EQ(native_check(), "OK");
  EXPECT_EQ(trust_events_check(), "OK");
  make_folder(member("ops"));
  make_folder(member("trust_events"));
  EXPECT_EQ(native_check(), "OK");
  EXPECT_EQ(trust_events_check(), "OK");
  EXPECT_EQ(folder_members(context().native), (std::vector<std::string>{"ops", "trust_events"}));
}

// The Windows error of the failed open travels with the code, here file_not_found.
TEST_F(NativeDirs, AMissingNativeFailsAtItsAccessCheck) {
  test_support::take_away(context().native);
  EXPECT_EQ(check_native_dirs(context()).error(),
            util::ErrorCode(guards::codes::SITE_ACL_OPEN_FAILED, platform::win_error::file_not_found));
}

// What each broken object gives: the whole native check, and the check of the trust events alone.
struct Refusal {
  // Printed by SCOPED_TRACE so a failing row names its case.
  std::string name;
  // Arranges the broken object on a freshly reset data root.
  std::function<void(const LocalContext&)> arrange;
  // Expected code of the whole native check.
  std::string native_code;
  // Expected code of the trust events check, which is OK when only another native member is
  // broken.
  std::string trust_events_code;
};

// Free function form of the fixture's member(), for the table's lambdas, which get only the
// context.
std::string member_of(const LocalContext& context, std::string_view name) { return native_member_path(context, name); }

// By the case names, grant_write takes the path, then the owner, then the writer. The rows show
// that broad writers are refused everywhere. On native and its members a single account, the
// process user or another, may own or write, but a group may not own. On the data root the process
// user may neither write nor own, and another single account may not own.
TEST_F(NativeDirs, RefusalsFollowTheModeOfEachObject) {
  const std::vector<Refusal> cases = {
      {"an Everyone writer on a member",
       [](const LocalContext& c) {
         make_folder(member_of(c, "ops"));
         grant_write(member_of(c, "ops"), c.user_sid, kEveryone);
       },
       "NATIVE_ACL_BROAD_WRITER", "OK"},
      {"an Everyone writer on the trust events",
       [](const LocalContext& c) {
         make_folder(member_of(c, "trust_events"));
         grant_write(member_of(c, "trust_events"), c.user_sid, kEveryone);
       },
       "NATIVE_ACL_BROAD_WRITER", "NATIVE_ACL_BROAD_WRITER"},
      {"a member that everyone may write by its mode bits",
       [](const LocalContext& c) {
         make_folder(member_of(c, "dispositions"));
         hooks::set_mode_bits(member_of(c, "dispositions"), 0777);
       },
       "NATIVE_ACL_BROAD_WRITER", "OK"},
      {"a group writer on native", [](const LocalContext& c) { grant_write(c.native, c.user_sid, "S-1-5-32-545"); },
       "NATIVE_ACL_BROAD_WRITER", "NATIVE_ACL_BROAD_WRITER"},
      {"the process user as writer of the data root",
       [](const LocalContext& c) { grant_write(c.roots.front(), kAdministrators, c.user_sid); },
       "SITE_ACL_UNTRUSTED_WRITER", "SITE_ACL_UNTRUSTED_WRITER"},
      {"the process user as owner of the data root",
       [](const LocalContext& c) { grant_write(c.roots.front(), c.user_sid, "S-1-5-18"); },
       "SITE_ACL_OWNER_NOT_ADMINISTRATORS", "SITE_ACL_OWNER_NOT_ADMINISTRATORS"},
      {"a symbolic link as a member",
       [](const LocalContext& c) {
         make_folder("C:\\elsewhere");
         hooks::create_symbolic_link(member_of(c, "ledger"), "C:\\elsewhere");
       },
       "SEGMENTED_LOG_NOT_DIRECTORY", "OK"},
      {"a plain file where a folder belongs", [](const LocalContext& c) { make_file(member_of(c, "ops"), ""); },
       "SEGMENTED_LOG_NOT_DIRECTORY", "OK"},
      {"a plain file as the trust events", [](const LocalContext& c) { make_file(member_of(c, "trust_events"), ""); },
       "SEGMENTED_LOG_NOT_DIRECTORY", "SEGMENTED_LOG_NOT_DIRECTORY"},
      {"the process user as writer of native and of a member",
       [](const LocalContext& c) {
         grant_write(c.native, kAdministrators, c.user_sid);
         make_folder(member_of(c, "write_registry"));
         grant_write(member_of(c, "write_registry"), c.user_sid, c.user_sid);
       },
       "OK", "OK"},
      {"another single account as owner of native and of a member",
       [](const LocalContext& c) {
         grant_write(c.native, "S-1-5-21-1-2-3-2001", "S-1-5-21-1-2-3-2001");
         make_folder(member_of(c, "trust_events"));
         grant_write(member_of(c, "trust_events"), "S-1-5-21-1-2-3-2001", "S-1-5-21-1-2-3-2001");
       },
       "OK", "OK"},
      {"another single account as owner of the data root",
       [](const LocalContext& c) { grant_write(c.roots.front(), "S-1-5-21-1-2-3-2001", "S-1-5-18"); },
       "SITE_ACL_OWNER_NOT_ADMINISTRATORS", "SITE_ACL_OWNER_NOT_ADMINISTRATORS"},
      {"a group as owner of a member",
       [](const LocalContext& c) {
         make_folder(member_of(c, "ledger"));
         grant_write(member_of(c, "ledger"), "S-1-22-2-1000", "S-1-5-18");
       },
       "SITE_ACL_OWNER_NOT_ADMINISTRATORS", "OK"},
      {"another single account as writer of a member",
       [](const LocalContext& c) {
         make_folder(member_of(c, "endpoints"));
         grant_write(member_of(c, "endpoints"), c.user_sid, "S-1-5-21-1-2-3-2001");
       },
       "OK", "OK"},
  };
  for (const Refusal& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    // Each row starts from a fresh data root so earlier arrangements do not carry into the next
    // case.
    start_over();
    refusal.arrange(context());
    EXPECT_EQ(native_check(), refusal.native_code);
    EXPECT_EQ(trust_events_check(), refusal.trust_events_code);
  }
}

TEST_F(NativeDirs, TheDataRootIsReportedFirstThenMembersInTableOrder) {
  // A plain file as dispositions alone would give SEGMENTED_LOG_NOT_DIRECTORY; the broad writer on
  // highwater wins, so highwater comes earlier in the check's table.
  make_file(member("dispositions"), "");
  make_folder(member("highwater"));
  grant_write(member("highwater"), user(), kEveryone);
  EXPECT_EQ(native_check(), "NATIVE_ACL_BROAD_WRITER");
  // Adding a data root fault changes the code to the data root's, though both member faults
  // remain.
  grant_write(context().roots.front(), kAdministrators, user());
  EXPECT_EQ(native_check(), "SITE_ACL_UNTRUSTED_WRITER");
}

}  // namespace
}  // namespace kestrane::localstate::testing

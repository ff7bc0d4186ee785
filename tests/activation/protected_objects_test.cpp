/*
 * Tests the creation and checking of protected folders and files. create_protected_directory and
 * create_protected_file take an InstallContext (the operator SID, the fixed volume and a list of
 * held directories) and set owner and DACL from the fixed descriptor. The boolean argument picks
 * the operator's mask. verify_protected_acl reads an object's security back and accepts or refuses
 * it for a writable or read-only operator. Each fixture test runs on a fresh private drive with
 * C:\root made first. The parameterised sweeps repeat one create under every injected call
 * failure, torn write and power cut, for both a file and a folder.
 */
#include "activation/protected_objects.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "activation/codes.h"
#include "activation/fixed_descriptor.h"
#include "activation_test_names.h"
#include "guards/codes.h"
#include "guards/object_security.h"
#include "platform/directory.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"
#include "support/sweeps/crash_sweep.h"
#include "support/sweeps/fault_sweep.h"
#include "util/acl_codec.h"
#include "util/codes.h"

namespace kestrane::activation {
namespace {

using test_support::code_of;
namespace hooks = platform::test_hooks;

// The operator SID used by every context here. It has the same shape as the refused SIDs in
// OnlyAnOrdinaryAccountMayBeTheOperator, which differ in prefix, length or last part.
constexpr std::string_view kProtectedOperator = "S-1-5-21-1-2-3-1000";
constexpr std::string_view kProtectedRoot = "C:\\root";
constexpr std::string_view kProtectedNative = "C:\\root\\native";
constexpr std::string_view kProtectedFile = "C:\\root\\site.json";
// A staging name made from kProtectedFile. A successful create leaves none behind, and one already
// present makes the create refuse.
constexpr std::string_view kProtectedStaging = "C:\\root\\site.json.activation-new";

using test_names::kModify;
// Access masks compared as whole values in read-back DACL entries. kDeleteChild and kWriteDac are
// OR-ed onto kModify to build masks that a writable check must refuse.
constexpr std::uint32_t kReadExecute = 0x1200a9;
constexpr std::uint32_t kFullControl = 0x1f01ff;
constexpr std::uint32_t kDeleteChild = 0x40;
constexpr std::uint32_t kWriteDac = 0x40000;

// Each call gives a new context with the test operator, kFixedVolume and an empty third member.
// Each test or sweep run therefore starts with nothing held.
InstallContext fresh_context() { return {std::string(kProtectedOperator), std::string(kFixedVolume), {}}; }

// flags defaults to 0, so the entry is effective unless a caller passes kAceInheritOnly, as the
// creator-owner cases do.
util::AclEntry allow(std::uint32_t mask, std::string_view sid, std::uint8_t flags = 0) {
  return {util::kAceAccessAllowed, flags, mask, std::string(sid)};
}

// The meaning of the fixed descriptor's four entries, as the object reads
// back: the local system owns it with full control, Administrators may change
// it (and in a folder that is not kept sticky for the operator, delete what is
// in it), the installer service grants nothing here, the operator gets its mask.
std::vector<util::AclEntry> fixed_meaning(std::uint32_t operator_mask, std::uint32_t administrators_mask = kModify) {
  // The vector is compared with == against the read-back DACL, so order counts: system, then
  // operator, then Administrators. For example, fixed_meaning(kReadExecute) is the read-only
  // object's meaning, with Administrators at kModify.
  return {allow(kFullControl, kLocalSystemSid), allow(operator_mask, kProtectedOperator),
          allow(administrators_mask, kAdministratorsSid)};
}

// The fixture gives each test a fresh private drive and a fresh context, so held directories and
// files from one test never reach another.
class ProtectedObjects : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    test_support::make_folder(kProtectedRoot);
  }

  // Reads owner and DACL back from the object through the guard's reader, so tests compare what
  // was actually stored, not what was requested.
  static util::ObjectSecurity security_of(std::string_view path) { return guards::read_object_security(path).value(); }

  InstallContext context = fresh_context();
};

TEST_F(ProtectedObjects, CreatedFoldersAndFilesReadBackAsTheFixedDescriptorSays) {
  // The last argument chooses the operator's mask: true gives kModify and false gives
  // kReadExecute. The case table below expects this for each path.
  ASSERT_EQ(code_of(create_protected_directory(context, kProtectedNative, true)), "OK");
  ASSERT_EQ(code_of(create_protected_file(context, kProtectedFile, test_support::bytes_of("{}"), false)), "OK");
  ASSERT_EQ(code_of(create_protected_directory(context, "C:\\root\\site", false)), "OK");
  ASSERT_EQ(code_of(create_protected_file(context, "C:\\root\\native\\state", test_support::bytes_of("s"), true)),
            "OK");
  // The two masks each created object should carry. The read-only folder also grants
  // Administrators kDeleteChild; the writable folder and both files do not.
  struct Case {
    std::string_view path;
    std::uint32_t operator_mask;
    std::uint32_t administrators_mask;
  };
  for (const auto& c : std::vector<Case>{{kProtectedNative, kModify, kModify},
                                         {kProtectedFile, kReadExecute, kModify},
                                         {"C:\\root\\site", kReadExecute, kModify | kDeleteChild},
                                         {"C:\\root\\native\\state", kModify, kModify}}) {
    const auto security = security_of(c.path);
    EXPECT_EQ(security.owner_sid, kLocalSystemSid) << c.path;
    EXPECT_EQ(security.dacl, fixed_meaning(c.operator_mask, c.administrators_mask)) << c.path;
    // The writable flag comes from the expected mask, so each object is checked in the mode it was
    // created in.
    EXPECT_EQ(code_of(verify_protected_acl(context, c.path, c.operator_mask == kModify)), "OK") << c.path;
  }
  EXPECT_EQ(test_support::read_text(kProtectedFile), "{}");
  EXPECT_FALSE(test_support::path_exists(kProtectedStaging));
  // The two folders stay held: neither can be moved while the run lasts.
  EXPECT_EQ(context.held_directories.size(), 2u);
  // Renaming a held folder fails with a sharing violation, which shows that the handle kept in the
  // context blocks moves.
  EXPECT_EQ(platform::rename_no_replace(kProtectedNative, "C:\\root\\moved").error().os_error,
            platform::win_error::sharing_violation);
}

TEST_F(ProtectedObjects, TheVerifierRefusesEveryOtherWriter) {
  test_support::make_folder(kProtectedNative);
  struct Case {
    const char* what;
    bool operator_writable;
    std::optional<std::vector<util::AclEntry>> dacl;
    std::string_view expected;
  };
  // Adds one entry after the writable baseline. read_only_with does the same after the read-only
  // baseline, so one extra entry can be tried in both modes.
  const auto with = [](util::AclEntry extra) {
    auto dacl = fixed_meaning(kModify);
    dacl.push_back(std::move(extra));
    return std::optional(dacl);
  };
  const auto read_only_with = [](util::AclEntry extra) {
    auto dacl = fixed_meaning(kReadExecute);
    dacl.push_back(std::move(extra));
    return std::optional(dacl);
  };
  // The same extra entry can give different codes in each mode. A second account's kModify gives
  // ACTIVATION_EXACT_SID_WRITER_REQUIRED when writable and SITE_ACL_UNTRUSTED_WRITER when
  // read-only. The installer service with full control passes only on a read-only object.
  const std::vector<Case> cases = {
      {"the operator with modify", true, fixed_meaning(kModify), "OK"},
      {"the operator reading", false, fixed_meaning(kReadExecute), "OK"},
      {"the installer service", false, read_only_with(allow(kFullControl, kTrustedInstallerSid)), "OK"},
      {"a second account", true, with(allow(kModify, "S-1-5-21-1-2-3-1001")),
       codes::ACTIVATION_EXACT_SID_WRITER_REQUIRED.text()},
      {"a second account, read-only", false, read_only_with(allow(kModify, "S-1-5-21-1-2-3-1001")),
       util::codes::SITE_ACL_UNTRUSTED_WRITER.text()},
      {"the operator deleting others' entries", true, fixed_meaning(kModify | kDeleteChild),
       codes::ACTIVATION_EXACT_SID_WRITER_REQUIRED.text()},
      {"the operator changing permissions", true, fixed_meaning(kModify | kWriteDac),
       codes::ACTIVATION_EXACT_SID_WRITER_REQUIRED.text()},
      {"the operator in full control", true, fixed_meaning(kFullControl),
       codes::ACTIVATION_EXACT_SID_WRITER_REQUIRED.text()},
      {"the operator writing a read-only object", false, fixed_meaning(kModify),
       util::codes::SITE_ACL_UNTRUSTED_WRITER.text()},
      {"an inherit-only creator owner", true, with(allow(kFullControl, "S-1-3-0", util::kAceInheritOnly | 3)),
       codes::ACTIVATION_EXACT_SID_WRITER_REQUIRED.text()},
      {"an inherit-only creator owner, read-only", false,
       read_only_with(allow(kFullControl, "S-1-3-0", util::kAceInheritOnly | 3)),
       codes::ACTIVATION_EXACT_SID_WRITER_REQUIRED.text()},
      {"an effective creator owner", true, with(allow(kFullControl, "S-1-3-0")),
       util::codes::SITE_ACL_CREATOR_OWNER_EFFECTIVE.text()},
      {"everyone", true, with(allow(kModify, "S-1-1-0")), util::codes::NATIVE_ACL_BROAD_WRITER.text()},
      {"no DACL at all", true, std::nullopt, util::codes::SITE_ACL_NULL_DACL.text()},
  };
  for (const auto& c : cases) {
    std::optional<util::Bytes> dacl;
    // A case with no DACL passes nullopt to the hook, which yields the SITE_ACL_NULL_DACL case.
    if (c.dacl) dacl = util::encode_acl(*c.dacl).value();
    // The owner is always the local system here, so only the DACL varies between cases.
    hooks::set_object_security(kProtectedNative, std::string(kLocalSystemSid), dacl);
    EXPECT_EQ(code_of(verify_protected_acl(context, kProtectedNative, c.operator_writable)), c.expected) << c.what;
  }
}

// What the file system itself holds, not a security the test seam reports.
TEST_F(ProtectedObjects, TheVerifierSeesChangesMadeOnDisk) {
  // Unlike the test above, this check reads real mode bits and extended attributes, not a security
  // set through the hook.
  ASSERT_EQ(code_of(create_protected_directory(context, kProtectedNative, true)), "OK");
  // Without the sticky bit the operator could delete what others made in it.
  hooks::set_mode_bits(kProtectedNative, 02770);
  EXPECT_EQ(code_of(verify_protected_acl(context, kProtectedNative, true)),
            codes::ACTIVATION_EXACT_SID_WRITER_REQUIRED);
  // Restoring the sticky bit on the same group-writable mode makes the same check pass again.
  hooks::set_mode_bits(kProtectedNative, 03770);
  EXPECT_EQ(code_of(verify_protected_acl(context, kProtectedNative, true)), "OK");
  // A default ACL reads as inherit-only creator owner and creator group entries.
  const util::Bytes default_acl = {2, 0, 0,    0,    1,    0,    7,    0, 0xFF, 0xFF, 0xFF, 0xFF, 4,    0,
                                   5, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
  // Only this attribute changes, with the mode still 03770, and that alone turns the check back
  // into a refusal.
  hooks::set_extended_attribute(kProtectedNative, "system.posix_acl_default", default_acl);
  EXPECT_EQ(code_of(verify_protected_acl(context, kProtectedNative, true)),
            codes::ACTIVATION_EXACT_SID_WRITER_REQUIRED);
}

TEST_F(ProtectedObjects, AnExistingTargetIsNeverReplaced) {
  test_support::make_file(kProtectedFile, "old");
  test_support::make_folder(kProtectedNative);
  // The link points at a name that does not exist, so any refusal comes from the link itself and
  // not from its target.
  hooks::create_symbolic_link("C:\\root\\link", "C:\\root\\nowhere");
  struct Case {
    std::string_view path;
    bool file;
    std::string_view expected;
  };
  // A link at the name never gets past the path guard.
  for (const auto& c : std::vector<Case>{{kProtectedFile, true, codes::CREATE_NEW_FILE_EXISTS.text()},
                                         {kProtectedNative, true, codes::CREATE_NEW_FILE_EXISTS.text()},
                                         {"C:\\root\\link", true, guards::codes::REPARSE_PATH_REFUSED.text()},
                                         {kProtectedFile, false, codes::CREATE_NEW_DIRECTORY_EXISTS.text()},
                                         {kProtectedNative, false, codes::CREATE_NEW_DIRECTORY_EXISTS.text()},
                                         {"C:\\root\\link", false, guards::codes::REPARSE_PATH_REFUSED.text()}}) {
    // The code follows which create ran, not what stands at the name. A file create over a folder
    // reports CREATE_NEW_FILE_EXISTS, and a folder create over a file reports
    // CREATE_NEW_DIRECTORY_EXISTS.
    const auto result = c.file ? create_protected_file(context, c.path, test_support::bytes_of("new"), false)
                               : create_protected_directory(context, c.path, false);
    EXPECT_EQ(code_of(result), c.expected) << c.path;
  }
  EXPECT_EQ(test_support::read_text(kProtectedFile), "old");
  // The three entries are site.json, native and link, so no refused create left anything new under
  // the root.
  EXPECT_EQ(platform::list_directory(kProtectedRoot).value().size(), 3u);
  // Refused directory creates hold no handle.
  EXPECT_TRUE(context.held_directories.empty());
}

TEST_F(ProtectedObjects, ALeftoverStagingFileRefusesAndStays) {
  test_support::make_file(kProtectedStaging, "leftover");
  // The create refuses rather than overwrite or remove the leftover staging file, and it makes no
  // final file either.
  EXPECT_EQ(code_of(create_protected_file(context, kProtectedFile, test_support::bytes_of("new"), false)),
            codes::CREATE_NEW_PROTECTED_STAGING);
  EXPECT_EQ(test_support::read_text(kProtectedStaging), "leftover");
  EXPECT_FALSE(test_support::path_exists(kProtectedFile));
}

TEST_F(ProtectedObjects, EmptyContentCommitsAndReadsBack) {
  // An empty byte span with writable true still commits a file, which then reads back empty with
  // the writable meaning.
  ASSERT_EQ(code_of(create_protected_file(context, kProtectedFile, {}, true)), "OK");
  EXPECT_TRUE(test_support::read_file(kProtectedFile).empty());
  EXPECT_EQ(security_of(kProtectedFile).dacl, fixed_meaning(kModify));
}

TEST_F(ProtectedObjects, OnlyAnOrdinaryAccountMayBeTheOperator) {
  // Refused SIDs: two well-known built-in SIDs, a domain account ending in 500, a SID with one
  // fewer part than the operator's, and an empty string. Each is refused by both creates with the
  // same code.
  for (const char* sid : {"S-1-5-32-544", "S-1-5-18", "S-1-5-21-1-2-3-500", "S-1-5-21-1-2-1000", ""}) {
    context.operator_sid = sid;
    EXPECT_EQ(code_of(create_protected_directory(context, kProtectedNative, false)),
              codes::SPECIFIC_OPERATOR_SID_REQUIRED);
    EXPECT_EQ(code_of(create_protected_file(context, kProtectedFile, {}, false)),
              codes::SPECIFIC_OPERATOR_SID_REQUIRED);
  }
  // Every refusal came before anything was made, so the root stays empty after ten attempts.
  EXPECT_EQ(platform::list_directory(kProtectedRoot).value().size(), 0u);
}

TEST_F(ProtectedObjects, TheVolumeFlushGivesItsTwoCodes) {
  // A volume name other than kFixedVolume fails at open, before any flush.
  EXPECT_EQ(code_of(flush_fixed_volume("C:")), codes::FIXED_VOLUME_FLUSH_OPEN);
  // Fails only the first volume flush call (count 1) with an I/O error. The second flush below
  // therefore succeeds.
  platform::faults::fail_call(platform::FaultKind::volume_flush, 1, platform::win_error::io_device);
  EXPECT_EQ(code_of(flush_fixed_volume(kFixedVolume)), codes::FIXED_VOLUME_METADATA_FLUSH_FAILED);
  EXPECT_EQ(code_of(flush_fixed_volume(kFixedVolume)), "OK");
}

TEST(FixedDescriptor, IsTheOneTextWithTheOperatorsMask) {
  // The writable text is compared as one whole string; the operator's entry comes last.
  EXPECT_EQ(fixed_security_descriptor_text(true, kProtectedOperator),
            "O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;"
            "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)(A;OICI;0x1301bf;;;S-1-5-21-1-2-3-1000)");
  const auto read_only = build_fixed_security_descriptor(false, kProtectedOperator);
  ASSERT_TRUE(read_only);
  // Index 3 is the operator's entry, the fourth in the built descriptor. Building it read-only
  // gives kReadExecute.
  EXPECT_EQ(read_only->dacl.at(3).mask, kReadExecute);
}

// Whatever single call fails, or wherever the machine stops, the create
// reports a failure or leaves the object complete and protected: a final name
// never stands with less than all its bytes or a looser security.
class ProtectedCreateSweep : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks the form: true sweeps the file create and false sweeps the folder create.
  static bool creates_file() { return GetParam(); }
  static std::string_view target() { return creates_file() ? kProtectedFile : kProtectedNative; }

  static void setup() { test_support::make_folder(kProtectedRoot); }

  // Every run builds its own context, so one run's held directories never reach the next.
  static util::Result<void> act() {
    InstallContext context = fresh_context();
    if (creates_file()) return create_protected_file(context, kProtectedFile, test_support::bytes_of("content"), true);
    return create_protected_directory(context, kProtectedNative, true);
  }

  // What stands at the final name is complete and protected.
  static void expect_sound_target(bool acknowledged) {
    // If nothing stands at the final name, the create must not have reported success.
    if (!test_support::path_exists(target())) {
      EXPECT_FALSE(acknowledged);
      return;
    }
    // Anything at the final name must pass the writable check, and a file must also hold all seven
    // bytes.
    EXPECT_EQ(code_of(verify_protected_acl(fresh_context(), target(), true)), "OK");
    if (creates_file()) {
      EXPECT_EQ(test_support::read_text(kProtectedFile), "content");
    }
  }
};

TEST_P(ProtectedCreateSweep, EveryFailedCallIsReportedOrHarmless) {
  bool acknowledged = false;
  const test_support::FaultScenario scenario{setup, [&] { acknowledged = act().ok(); },
                                             [&](const test_support::FaultPoint* point) {
                                               // A null point marks the run in which no call
                                               // failed, and that run must succeed.
                                               if (point == nullptr) {
                                                 EXPECT_TRUE(acknowledged);
                                               }
                                               expect_sound_target(acknowledged);
                                             }};
  const auto kinds = platform::all_fault_kinds;
  // Requiring more than 10 failure points shows that the sweep actually reached the create's
  // calls.
  EXPECT_GT(test_support::sweep_failing_calls(scenario, kinds, platform::win_error::io_device), 10u);
  const std::size_t torn =
      test_support::sweep_torn_writes(scenario, std::vector<std::size_t>{0, 3}, platform::win_error::disk_full);
  if (creates_file()) {
    EXPECT_GT(torn, 0u);
  }
}

TEST_P(ProtectedCreateSweep, APowerCutAnywhereLeavesNothingHalfMade) {
  bool acknowledged = false;
  const test_support::CrashScenario scenario{setup, [&] { acknowledged = act().ok(); },
                                             [&](const test_support::CrashPoint& point) {
                                               // An acknowledged create was made durable by its volume flush.
                                               if (acknowledged) {
                                                 EXPECT_TRUE(test_support::path_exists(target()))
                                                     << test_support::describe(point);
                                               }
                                               expect_sound_target(acknowledged);
                                             }};
  // More than 10 cut points must be reached for the sweep to count.
  EXPECT_GT(test_support::sweep_power_cuts(scenario), 10u);
}

// Names the two instances File and Folder from the bool parameter.
INSTANTIATE_TEST_SUITE_P(FileAndFolder, ProtectedCreateSweep, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "File" : "Folder"; });

}  // namespace
}  // namespace kestrane::activation

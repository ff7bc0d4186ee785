/*
 * Tests the install layout. One table checks each target's drive path and the canonical JSON form
 * it takes in installation events. A fixture on private drives checks probe_destination against
 * absent, present, linked and unreadable locations: the probe answers true for absent and false
 * for present, and gives an error code when it cannot tell.
 */
#include "activation/install_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "activation/codes.h"
#include "guards/codes.h"
#include "platform/fault_injection.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"
#include "util/canonical_json.h"

namespace kestrane::activation {
namespace {

using Kind = Target::Kind;
using test_support::code_of;

std::string event_form(const Target& target) {
  // A target whose value cannot be serialized reads as "unwritable", which no expected form
  // equals.
  const auto text = util::serialize_canonical_json(target.to_value());
  return text ? std::string(text->begin(), text->end()) : "unwritable";
}

TEST(InstallLayout, EveryTargetHasItsPathAndEventForm) {
  struct Case {
    Target target;
    const char* path;
    const char* form;
  };
  // Fixed kinds appear as a quoted name; version, binary and receipt targets appear as a
  // one-member object holding their argument, and that argument also names the last folder or file
  // of their path.
  const std::vector<Case> cases = {
      {Target(Kind::Machine), "C:\\ProgramData\\Quastrel", "\"Machine\""},
      {Target(Kind::Receipts), "C:\\ProgramData\\Quastrel\\install_receipts", "\"Receipts\""},
      {Target(Kind::Marker), "C:\\ProgramData\\Quastrel\\installation.marker.json", "\"Marker\""},
      {Target(Kind::SiteDir), "C:\\ProgramData\\Quastrel\\site", "\"SiteDir\""},
      {Target(Kind::TrustDir), "C:\\ProgramData\\Quastrel\\trust", "\"TrustDir\""},
      {Target(Kind::NativeDir), "C:\\ProgramData\\Quastrel\\native", "\"NativeDir\""},
      {Target(Kind::Site), "C:\\ProgramData\\Quastrel\\site/site_policy.json", "\"Site\""},
      {Target(Kind::Audit), "C:\\ProgramData\\Quastrel\\site/site_policy_audit.jsonl", "\"Audit\""},
      {Target(Kind::Trust), "C:\\ProgramData\\Quastrel\\trust/trust_policy_chain.jsonl", "\"Trust\""},
      {Target(Kind::Program), "C:\\Program Files\\Quastrel", "\"Program\""},
      {Target(Kind::ProgramNative), "C:\\Program Files\\Quastrel\\native", "\"ProgramNative\""},
      {Target(Kind::ProgramBuild), "C:\\Program Files\\Quastrel\\native/build08", "\"ProgramBuild\""},
      {Target::version("ab"), "C:\\Program Files\\Quastrel\\native/build08\\ab", "{\"Version\":\"ab\"}"},
      {Target::binary("ab"), "C:\\Program Files\\Quastrel\\native/build08\\ab\\kestrane-owner.exe",
       "{\"Binary\":\"ab\"}"},
      {Target::receipt("run-1"), "C:\\ProgramData\\Quastrel\\install_receipts\\run-1.jsonl", "{\"Receipt\":\"run-1\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.target.path(), c.path);
    // The path is streamed on failure to say which case broke.
    EXPECT_EQ(event_form(c.target), c.form) << c.path;
  }
}

class ProbeDestination : public test_support::PrivateDrivesTest {
 protected:
  // Operator SID and volume only; the third member is left value-initialized.
  InstallContext context{"S-1-5-21-1-2-3-1000", std::string(kFixedVolume), {}};
};

TEST_F(ProbeDestination, TellsAbsentFromPresentAndRefusesAReparsePoint) {
  // Neither the location nor its parent exists: absent.
  EXPECT_EQ(probe_destination(context, Target(Kind::Site)).value(), true);
  test_support::make_folder("C:\\ProgramData");
  test_support::make_folder("C:\\ProgramData\\Quastrel");
  // The marker's parent now exists but the marker does not, so it still counts as absent.
  EXPECT_EQ(probe_destination(context, Target(Kind::Marker)).value(), true);
  test_support::make_file("C:\\ProgramData\\Quastrel\\installation.marker.json", "{}");
  EXPECT_EQ(probe_destination(context, Target(Kind::Marker)).value(), false);
  // Present holds for a folder as for a file.
  EXPECT_EQ(probe_destination(context, Target(Kind::Machine)).value(), false);

  // The machine root reached through a link: the path guard's code.
  test_support::make_folder("C:\\elsewhere");
  // Program Files becomes a link, so the Program root beneath it is reached through a reparse
  // point even though its folder exists.
  platform::test_hooks::create_symbolic_link("C:\\Program Files", "C:\\elsewhere");
  test_support::make_folder("C:\\elsewhere\\Quastrel");
  EXPECT_EQ(code_of(probe_destination(context, Target(Kind::Program))), guards::codes::REPARSE_PATH_REFUSED);

  // Clearing earlier faults makes the count start here, so the probe's first open fails with
  // access denied, which is reported as unknown metadata rather than as absent.
  platform::faults::reset();
  platform::faults::fail_call(platform::FaultKind::open, 1, platform::win_error::access_denied);
  EXPECT_EQ(code_of(probe_destination(context, Target(Kind::Marker))), codes::DESTINATION_METADATA_UNKNOWN);
}

}  // namespace
}  // namespace kestrane::activation

// The inspection with the real owner program installed, reporting on the
// native state that an operator's sessions leave: owned by the operator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "activation/existing_installation.h"
#include "activation_test_names.h"
#include "installed_tree.h"
#include "platform/test_hooks.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"
#include "support/signers/site_fixtures.h"
#include "support/signers/trust_signer.h"

namespace kestrane::activation {
namespace {

using test_support::code_of;
namespace hooks = platform::test_hooks;

using test_names::kNobodySid;
constexpr uid_t kNobody = 65534;
using test_names::kNative;

util::Bytes file_bytes(const char* host_path) {
  std::ifstream file(host_path, std::ios::binary);
  return util::Bytes(std::istreambuf_iterator<char>(file), {});
}

// The real owner program and valid policies of the fixture signer, installed
// for the operator `nobody`.
ActivationPlan real_owner_plan() {
  ActivationPlan plan = test_tree::sample_plan(file_bytes(KESTRANE_OWNER_PROGRAM));
  const test_support::SiteFiles site = test_support::site_files(1);
  plan.site_policy_bytes = test_support::bytes_of(site.policy);
  plan.site_audit_bytes = test_support::bytes_of(site.audit);
  plan.trust_chain_bytes =
      test_support::bytes_of(test_support::chain_file(test_support::trust_lines(test_support::chain_policies(1))));
  plan.operator_sid = std::string(kNobodySid);
  return plan;
}

// A folder in `native` as the operator's session makes one: created inside
// the native folder, so it inherits its entries, and owned by the operator.
void make_operator_folder(std::string_view path) {
  test_support::make_folder(path);
  ASSERT_EQ(::chown(hooks::host_path_of(path).value().c_str(), kNobody, kNobody), 0);
}

class InstalledOwnerReport : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the operator's state is given to nobody, which takes root";
    test_tree::install(plan);
  }

  std::string inspect() const { return code_of(inspect_existing_installation(test_tree::context_of(plan), plan)); }

  const ActivationPlan plan = real_owner_plan();
};

// One installation for both cases: installing the real program takes a while.
TEST_F(InstalledOwnerReport, ReadsStateTheOperatorOwnsAndRefusesAPartItCannotRead) {
  make_operator_folder(std::string(kNative) + "\\ops");
  make_operator_folder(std::string(kNative) + "\\endpoints");
  EXPECT_EQ(inspect(), "OK");

  test_support::make_file(std::string(kNative) + "\\ledger", "not a log");
  EXPECT_EQ(inspect(), "EXISTING_NATIVE_STATE_UNKNOWN_PRESERVE");
}

}  // namespace
}  // namespace kestrane::activation

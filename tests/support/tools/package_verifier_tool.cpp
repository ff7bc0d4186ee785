// Verifies a release package as the activation helper does, from this
// program's own file, which the tests place on their private drive as the
// helper's (stripped, so that a build with symbols stays within the bound).
//
//   kestrane_package_verifier <run> <package folder> <release digest> <operator SID>
//
// <run> says what else holds: "plain", "clock-before-epoch" or
// "random-source-fails". The clock otherwise reads the fixtures' time. Prints
// the code ("OK" for a plan), then for a plan its summary and its execution
// id; exits 0, or 99 for a command line it cannot read.
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "activation/package_verification.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "support/result_code.h"
#include "support/signers/trust_signer.h"
#include "support/tools/plan_summary.h"
#include "trust/compiled_root.h"

namespace {

constexpr int kBadCommandLine = 99;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return kBadCommandLine;
  const std::string_view run = argv[1];
  const auto root = kestrane::trust::compiled_trust_root();
  if (!root) return kBadCommandLine;
  const std::int64_t now_ms = static_cast<std::int64_t>(kestrane::test_support::kTestNow) * 1000;
  kestrane::platform::test_hooks::place_system_time(run == "clock-before-epoch" ? -1 : now_ms);
  if (run == "random-source-fails") {
    kestrane::platform::faults::fail_call(kestrane::platform::FaultKind::random, 1,
                                          kestrane::platform::win_error::access_denied);
  }
  const auto plan = kestrane::activation::verify_release_package(argv[2], argv[3], argv[4], *root);
  std::cout << kestrane::test_support::code_of(plan) << "\n";
  if (plan) std::cout << kestrane::test_support::plan_summary(*plan) << plan->execution_id << "\n";
  return 0;
}

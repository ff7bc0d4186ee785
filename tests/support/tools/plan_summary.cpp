/*
 * Turns a plan into comparable text: each labelled fact on its own line, byte fields shown as
 * their SHA-256 hex digests, and the stored digests and operator id written as they are.
 */
#include "support/tools/plan_summary.h"

#include <sstream>

#include "util/hex.h"

namespace kestrane::test_support {

std::string plan_summary(const activation::ActivationPlan& plan) {
  std::ostringstream out;
  out << "release " << plan.release_sha256 << "\nproduct " << util::sha256_hex(plan.product_bytes) << "\nsite "
      << util::sha256_hex(plan.site_policy_bytes) << " " << plan.site_sha256 << "\naudit "
      << util::sha256_hex(plan.site_audit_bytes) << "\nchain " << util::sha256_hex(plan.trust_chain_bytes) << "\ntrust "
      << plan.trust_sha256 << "\nroot " << plan.root_sha256 << "\noperator " << plan.operator_sid << "\nfiles";
  // The file digests go on one line in the plan's own order, so a reordered file list also shows
  // up as a difference.
  for (const activation::PackageFile& file : plan.files) out << " " << util::sha256_hex(file.bytes);
  out << "\n";
  return out.str();
}

}  // namespace kestrane::test_support

#pragma once

#include <string>
#include <vector>

#include "activation/package_file.h"
#include "activation/release.h"
#include "util/bytes.h"

namespace kestrane::activation {

// What a verified release package hands to the rest of the run. The contents
// the install writes are copies, so the plan stands alone; the nine files stay
// held through it until the run ends.
struct ActivationPlan {
  Release release;
  // The digest typed on the command line, equal to that of "release.json".
  std::string release_sha256;
  util::Bytes product_bytes;
  util::Bytes site_policy_bytes;
  util::Bytes site_audit_bytes;
  util::Bytes trust_chain_bytes;
  std::string site_sha256;
  std::string trust_sha256;
  // Lower-hex SHA-256 of the compiled root public key.
  std::string root_sha256;
  std::string operator_sid;
  // 32 lower-case hex characters naming this run.
  std::string execution_id;
  // The eight package files in reading order, then the helper's own program file.
  std::vector<PackageFile> files;
};

}  // namespace kestrane::activation

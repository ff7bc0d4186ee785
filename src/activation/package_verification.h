#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "activation/activation_plan.h"
#include "trust/compiled_root.h"
#include "util/json_value.h"
#include "util/result.h"

// Proving that the release package on disk is exactly the one an
// administrator approved, before anything is installed or inspected.
namespace kestrane::activation {

// One file the package must hold, with the largest size accepted for it.
struct PackageMember {
  std::string_view name;
  std::uint64_t bound = 0;
};

inline constexpr PackageMember kReleaseMember{"release.json", std::uint64_t{64} * 1024};
inline constexpr PackageMember kCustodyMember{"custody.json", std::uint64_t{1024} * 1024};
inline constexpr PackageMember kRootMember{"root.hex", 64};
inline constexpr PackageMember kOwnerMember{"kestrane-owner.exe", std::uint64_t{16} * 1024 * 1024};
inline constexpr PackageMember kVerifierMember{"kestrane-install-verify.exe", std::uint64_t{16} * 1024 * 1024};
inline constexpr PackageMember kSitePolicyMember{"site_policy.json", std::uint64_t{64} * 1024};
inline constexpr PackageMember kSiteAuditMember{"site_policy_audit.jsonl", std::uint64_t{8} * 1024 * 1024};
inline constexpr PackageMember kTrustChainMember{"trust_policy_chain.jsonl", std::uint64_t{1024} * 1024};

// The eight package files in the order they are read; other files in the
// package folder are ignored.
inline constexpr std::array<PackageMember, 8> kPackageMembers = {kReleaseMember,   kCustodyMember,   kRootMember,
                                                                 kOwnerMember,     kVerifierMember,  kSitePolicyMember,
                                                                 kSiteAuditMember, kTrustChainMember};

// The largest program file of this helper that it reads as its own.
inline constexpr std::uint64_t kHelperProgramBound = std::uint64_t{16} * 1024 * 1024;

// The custody receipt must carry public material only: no member name that,
// with its ASCII letters in lower case, holds any of "private", "password",
// "passphrase", "seed", "token" or "pkcs8", and no string holding "PRIVATE KEY"
// in that letter case, at any depth. Every member is looked at as read, so a
// receipt read keeping every repeated member (util::RepeatedKeys::keep_all)
// cannot hide material behind a later member of the same name.
// "NONPUBLIC_CUSTODY_RECEIPT" otherwise.
util::Result<void> scan_custody_receipt(const util::JsonValue& receipt);

// Verifies the package in the folder `package_dir` against the release digest
// and for the operator SID typed on the command line and against this
// program's root key `root`, and gives the plan of the run holding the nine
// files it read (the eight package files, then this program's own file).
// The first failing step decides; nothing is written, and on a refusal every
// file read so far is let go. Errors, in step order:
// "FIXED_PACKAGE_AND_SID_REQUIRED", those of read_package_file,
// "ROOT_APPROVED_RELEASE_PIN", "ROOT_RELEASE_SCHEMA", "ROOT_RELEASE_ARTIFACT_PIN",
// "PUBLIC_ROOT_FILE", "COMPILED_ROOT_PUBLIC_FILE_MISMATCH", "CUSTODY_PUBLIC_SCHEMA",
// "NONPUBLIC_CUSTODY_RECEIPT", "CUSTODY_ROOT_MISMATCH", "HELPER_SELF_PATH",
// those of read_package_file again, "ROOT_RELEASE_HELPER_PIN", "SYSTEM_TIME",
// those of bind_root_approved_release, those of run_owner_report,
// "TRUE_PRODUCT_COMPILED_ROOT_MISMATCH", "EXECUTION_ID_RANDOM", those of
// check_package_file_unchanged.
util::Result<ActivationPlan> verify_release_package(std::string_view package_dir, std::string_view release_sha256,
                                                    std::string_view operator_sid, const trust::Ed25519PublicKey& root);

}  // namespace kestrane::activation

/*
 * Derives every local-state path by joining fixed folder and member names under the single
 * constant data root. Member paths under native are built from the native folder, never from a
 * caller-supplied root.
 */
#include "localstate/data_roots.h"

#include "util/path_text.h"

namespace kestrane::localstate {

DataRoots data_roots() {
  const std::string root(trust::kDataRoot);
  // roots holds only the data root itself; site, trust and native each sit one level below it.
  return DataRoots{{root},
                   util::join_path(root, trust::kSiteFolder),
                   util::join_path(root, trust::kTrustFolder),
                   util::join_path(root, trust::kNativeFolder)};
}

// The chain file sits inside the trust-updates member folder, itself under native.
std::string trust_updates_chain_path(const DataRoots& roots) {
  return util::join_path(native_member_path(roots, kTrustUpdatesMember), kTrustChainFile);
}

std::string native_member_path(const DataRoots& roots, std::string_view member) {
  return util::join_path(roots.native, member);
}

}  // namespace kestrane::localstate

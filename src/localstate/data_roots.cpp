#include "localstate/data_roots.h"

#include "util/path_text.h"

namespace kestrane::localstate {
namespace {

constexpr std::string_view kDataRoot = "C:\\ProgramData\\Quastrel";

}  // namespace

DataRoots data_roots() {
  const std::string root(kDataRoot);
  return DataRoots{
      {root}, util::join_path(root, "site"), util::join_path(root, "trust"), util::join_path(root, "native")};
}

std::string trust_updates_chain_path(const DataRoots& roots) {
  return util::join_path(native_member_path(roots, kTrustUpdatesMember), kTrustChainFile);
}

std::string native_member_path(const DataRoots& roots, std::string_view member) {
  return util::join_path(roots.native, member);
}

}  // namespace kestrane::localstate

#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "trust/installed_names.h"

// Where the owner program keeps its machine-wide state: one fixed data root
// and the folders below it. Nothing moves them: no option, environment
// variable or file of the program names another place.
namespace kestrane::localstate {

// The installed policies live in `site` and `trust`; `native` is what the
// owner program fills itself. Built once by data_roots and never changed.
struct DataRoots {
  // Exactly one entry, the data root; every check walks it first.
  std::vector<std::string> roots;
  std::string site;
  std::string trust;
  std::string native;
};

// What every operation on the local state takes: the data roots and the SID
// text of the account that runs this process, which the checks of `native`
// accept as owner and writer.
struct LocalContext : DataRoots {
  std::string user_sid;
};

DataRoots data_roots();

// The optional pending trust update: native\trust_updates\trust_policy_chain.jsonl.
std::string trust_updates_chain_path(const DataRoots& roots);

// The members that `native` may hold, in the order they are checked, and the
// installed files: names the activation program shares.
using trust::kDispositionsMember;
using trust::kEndpointsMember;
using trust::kHighwaterMember;
using trust::kLedgerMember;
using trust::kNativeMembers;
using trust::kOpsMember;
using trust::kSiteAuditFile;
using trust::kSitePolicyFile;
using trust::kTrustChainFile;
using trust::kTrustEventsMember;
using trust::kTrustUpdatesMember;
using trust::kWriteRegistryMember;

// `native` joined with one member name.
std::string native_member_path(const DataRoots& roots, std::string_view member);

}  // namespace kestrane::localstate

#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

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

// The members that `native` may hold, in the order they are checked.
inline constexpr std::string_view kLedgerMember = "ledger";
inline constexpr std::string_view kHighwaterMember = "highwater";
inline constexpr std::string_view kOpsMember = "ops";
inline constexpr std::string_view kEndpointsMember = "endpoints";
inline constexpr std::string_view kTrustUpdatesMember = "trust_updates";
inline constexpr std::string_view kTrustEventsMember = "trust_events";
inline constexpr std::string_view kDispositionsMember = "dispositions";
inline constexpr std::string_view kWriteRegistryMember = "write_registry";
inline constexpr std::array<std::string_view, 8> kNativeMembers = {
    kLedgerMember,       kHighwaterMember,   kOpsMember,          kEndpointsMember,
    kTrustUpdatesMember, kTrustEventsMember, kDispositionsMember, kWriteRegistryMember};

// The installed files, and the pending update's name inside its folder.
inline constexpr std::string_view kSitePolicyFile = "site_policy.json";
inline constexpr std::string_view kSiteAuditFile = "site_policy_audit.jsonl";
inline constexpr std::string_view kTrustChainFile = "trust_policy_chain.jsonl";

// `native` joined with one member name.
std::string native_member_path(const DataRoots& roots, std::string_view member);

}  // namespace kestrane::localstate

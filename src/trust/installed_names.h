#pragma once

#include <array>
#include <string_view>

// Names that the owner program and the activation program share: where the
// owner keeps its machine-wide state, which the activation program installs,
// and the owner's two reports, which the activation program runs and reads.
// Kept here, below both, so that the two cannot drift apart.
namespace kestrane::trust {

// The one data root and its three folders: the installed policies in `site`
// and `trust`, the owner's own state in `native`.
inline constexpr std::string_view kDataRoot = "C:\\ProgramData\\Quastrel";
inline constexpr std::string_view kSiteFolder = "site";
inline constexpr std::string_view kTrustFolder = "trust";
inline constexpr std::string_view kNativeFolder = "native";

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

// The installed policy files.
inline constexpr std::string_view kSitePolicyFile = "site_policy.json";
inline constexpr std::string_view kSiteAuditFile = "site_policy_audit.jsonl";
inline constexpr std::string_view kTrustChainFile = "trust_policy_chain.jsonl";

// The owner program's two reports, each asked for by its one option.
inline constexpr std::string_view kReportLocalStateOption = "--report-local-state";
inline constexpr std::string_view kReportProductBuildOption = "--report-product-build";

// The members of the product build report that the activation program checks:
// its schema, the flavour of a product build, and the root and profile built in.
inline constexpr std::string_view kBuildReportSchema = "native-build08-product-build-report/1";
inline constexpr std::string_view kSchemaMember = "schema";
inline constexpr std::string_view kFlavourMember = "flavour";
inline constexpr std::string_view kProductFlavour = "product";
inline constexpr std::string_view kRootConfiguredMember = "root_configured";
inline constexpr std::string_view kPublicRootMember = "public_root_sha256";
inline constexpr std::string_view kProfileDigestMember = "profile_sha256";

// The parts of the local-state report that must have been read for the
// activation program to take the native state as readable.
inline constexpr std::string_view kSitePolicyPart = "site_policy";
inline constexpr std::string_view kTrustPolicyPart = "trust_policy";
inline constexpr std::string_view kLedgerHeadPart = "ledger_head";
inline constexpr std::string_view kNativeRecoveryPart = "native_recovery";
inline constexpr std::array<std::string_view, 4> kRequiredLocalStateParts = {kSitePolicyPart, kTrustPolicyPart,
                                                                             kLedgerHeadPart, kNativeRecoveryPart};

}  // namespace kestrane::trust

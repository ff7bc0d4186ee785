#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "activation/release.h"
#include "activation/release_binding.h"

// Release packages from the fixture signer, for the activation tests: the
// release manifest naming the digests of the real files, the custody receipt,
// "root.hex", a site policy of revision 1 with its audit chain, a trust chain
// naming the release's authority and server, a verifier file and the programs
// given, with one knob per refusal code that a package's contents can cause.
namespace kestrane::test_support {

// The plan file that the stub owner program reads in its working folder.
inline constexpr std::string_view kStubOwnerPlan = "stub-owner-plan.txt";

// The policy inputs of a first install: a site policy of revision 1 that
// allows no write (one, with `allow_one_write`) with its one-line audit chain,
// and a one-line trust chain.
struct FirstInstallInputs {
  std::string site_policy;
  std::string site_audit;
  std::string trust_chain;

  activation::PolicyInputs view() const;
};
FirstInstallInputs first_install_inputs(bool allow_one_write = false);

// A release that binds `inputs` to this build's root and profile and to the
// chain's authority and server, naming `artifact_sha256` for each of the four
// artifacts (custody receipt, owner, verifier, helper).
activation::Release release_for(const FirstInstallInputs& inputs, std::string_view artifact_sha256);

// The build report this build's owner program prints (compact JSON).
std::string product_build_report();

// The programs a package carries, or stands for: the owner program's bytes,
// and the digest of the helper program that is to verify the package.
struct PackagePrograms {
  std::string owner;
  std::string helper_sha256;
};

// The files of a package by name, among them the stub owner's plan (which
// prints the build report), and the release digest its command line gives.
struct ReleasePackage {
  std::map<std::string, std::string, std::less<>> files;
  std::string release_sha256;
};

// A package that verifies.
ReleasePackage release_package(const PackagePrograms& programs);

// A package that verifies, carrying `inputs` (a first install's: an empty
// allowlist, a trust chain of the fixture authority and server).
ReleasePackage release_package_with_inputs(FirstInstallInputs inputs, const PackagePrograms& programs);

// A package that verifies but for its custody receipt `custody`, whose
// digest the release names.
ReleasePackage release_package_with_custody(std::string custody, const PackagePrograms& programs);

// The package with one change after which verification refuses with `code`
// at that code's step, all earlier steps passing; none for a code that no
// content of a package causes. Codes that come from the owner's report work
// with the stub owner only, which does what the plan file says.
std::optional<ReleasePackage> release_package_refused_with(std::string_view code, const PackagePrograms& programs);

}  // namespace kestrane::test_support

#pragma once

// TEST ONLY: the world scripts/demo shows, all of it from the fixture signer's
// test keys and the TEST-ONLY trust root. The policies of the demo's release
// package and of the site administrator who enables writes (a rule for the
// fake PLC, a trust chain listing a write-confirmation key and a
// fence-disposition key), the owner program's data root laid out directly as
// the program tests use it, the manifests a remote control service would hand
// the owner, and the disposition an operator would sign. Times are taken from
// the system clock, since the programs read it too.

#include <cstdint>
#include <string>
#include <string_view>

#include "profile/session_binding.h"
#include "support/signers/release_package.h"
#include "support/signers/site_fixtures.h"

namespace kestrane::test_support {

// The port the fake PLC listens on at kPlcAddress, and the manifests name.
inline constexpr std::uint16_t kDemoPlcPort = 502;

// Lays out C:\ProgramData\Quastrel with `site`, `trust` and an empty
// `native`, through the platform seam; the drive must hold none of it yet.
// Security comes from the host folders, so the demo runs as root. Else the reason.
std::string lay_out_demo_data_root();

// What a release package for the demo site carries as policy: revision 1 of
// its site policy (a rule for the fake PLC, no write allowed) with its audit
// chain, and the trust chain listing the confirmation and disposition keys.
FirstInstallInputs demo_first_install_inputs();
// Revision 2 of the site policy, with which the site administrator enables
// writes, and the audit chain extended to it.
SiteFiles demo_enabled_site_files();

// C:\supervisor, where the remote control service keeps the manifests it
// hands the owner. Else the reason.
std::string make_supervisor_folder();
inline constexpr std::string_view kSupervisorFolder = "C:\\supervisor";

// A read_refresh manifest for `operation_id` under revision `site_revision`
// (1 or 2) of the site policy, and a single_write one whose
// confirmation of M5 = 1 (id `confirmation_id`, a UUID) is issued 10 s before
// `now_unix` and lasts 60 s.
profile::SessionBinding demo_read_manifest(std::string_view operation_id, std::size_t site_revision = 2);
profile::SessionBinding demo_write_manifest(std::string_view operation_id, std::string_view confirmation_id,
                                            std::int64_t now_unix);

// Writes the manifest's compact text to a new file at `path` (a path on C:);
// its SHA-256 is the pin to start the owner with. Else the reason.
std::string write_manifest_file(const std::string& path, const profile::SessionBinding& binding);

// A signed fence disposition clearing `operation_id` of the demo site and
// device, issued a minute before `now_unix` and valid five minutes, as hex.
std::string demo_disposition_hex(std::string_view operation_id, std::string_view disposition_id, std::int64_t now_unix);

}  // namespace kestrane::test_support

#pragma once

// TEST ONLY: what the demo does on its emulated machine as an administrator
// would, outside the system: copies a release package and the activation
// helper onto drive C:, reads what the helper installed, and replaces the
// installed site policy. It works on the host files under the drives root
// (the folder that holds drive C: as "c"), as root. The machine runs the
// programs built for this host, or, given wine, the Windows programs under
// wine, whose drive C: is then the drives root's "c".

#include <string>
#include <string_view>
#include <vector>

#include "support/signers/release_package.h"

namespace kestrane::test_support {

// Where the administrator copies the package and the helper.
inline constexpr std::string_view kDemoPackageFolder = "C:\\release\\package";
inline constexpr std::string_view kDemoHelper = "C:\\release\\kestrane-activate.exe";
// The operator account the owner runs as (`nobody`), by its SID on this build.
inline constexpr std::string_view kDemoOperatorSid = "S-1-5-21-1-2-3-65534";
// Under wine every program runs as the one account wine makes for its user,
// the administrator and the operator alike; this is its SID.
inline constexpr std::string_view kWineUserSid = "S-1-5-21-0-0-0-1000";

class DemoMachine {
 public:
  // `wine`: the host path of the wine program that runs the Windows programs,
  // or empty for programs built for this host; `relay`: then the host path of
  // kestrane_pipe_relay.exe, through which the operator's programs run.
  explicit DemoMachine(std::string drives_root, std::string wine = {}, std::string relay = {})
      : drives_root_(std::move(drives_root)), wine_(std::move(wine)), relay_(std::move(relay)) {}

  const std::string& drives_root() const { return drives_root_; }
  bool under_wine() const { return !wine_.empty(); }
  // The host path of a path on drive C:.
  std::string host(std::string_view path) const;

  // The folders every Windows machine has, C:\ProgramData and C:\Program
  // Files, empty; else the reason.
  std::string make_system_folders() const;

  // Copies `package` into kDemoPackageFolder and the helper program's bytes
  // to kDemoHelper, programs executable; else the reason.
  std::string copy_package(const ReleasePackage& package, std::string_view helper) const;

  // The lines of every receipts log, then the marker's text.
  std::vector<std::string> receipt_lines() const;
  std::string marker_text() const;

  // Writes `content` over the installed file at `path`, keeping the file
  // itself and so its owner and access; else the reason.
  std::string overwrite_installed(std::string_view path, std::string_view content) const;

  // The commands that run the program at `path` on C: with `arguments`: as
  // the administrator, and as the operator account (as_operator below, or
  // under wine its one account, with pipes of wine's own as a Windows
  // supervisor gives them).
  std::vector<std::string> administrator_command(std::string_view path,
                                                 const std::vector<std::string>& arguments) const;
  std::vector<std::string> operator_command(std::string_view path, const std::vector<std::string>& arguments) const;
  // The SID of the account operator_command runs as, and its name.
  std::string_view operator_sid() const { return under_wine() ? kWineUserSid : kDemoOperatorSid; }
  std::string_view operator_name() const { return under_wine() ? "wine's user" : "nobody"; }

 private:
  std::string drives_root_;
  std::string wine_;
  std::string relay_;
};

// The bytes of the host file at `host_path`; empty when it cannot be read.
std::string host_file_bytes(const std::string& host_path);

// The command that runs `program` (a host path) with `arguments` as the
// operator account, `nobody`, with no supplementary group.
std::vector<std::string> as_operator(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace kestrane::test_support

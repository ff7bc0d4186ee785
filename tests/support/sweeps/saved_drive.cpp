/*
 * Saves the host folder behind drive C: into a host temporary folder and copies it back on
 * request, using cp -a run through run_program. Failures abort, since the sweep would have no
 * starting state. SavedDataRoot lays out a data root on a throwaway drives root, saves that drive,
 * then lets the drives root go; each put_in_place copies the saved drive onto the current one and
 * reopens the data root.
 */
#include "support/sweeps/saved_drive.h"

#include <cstdio>
#include <cstdlib>

#include "platform/test_hooks.h"
#include "support/machines/private_drives.h"
#include "support/tools/spawned_program.h"

namespace kestrane::test_support {
namespace {

namespace hooks = platform::test_hooks;

std::string drive_c() {
  const auto host = hooks::host_path_of("C:\\");
  if (!host) {
    std::fprintf(stderr, "saved drive: no drive C:\n");
    std::abort();
  }
  return *host;
}

// The contents of folder `from` copied into folder `to`, every attribute kept.
void copy_contents(const std::string& from, const std::string& to) {
  // "from/." copies the folder's contents, dot files included, not the folder itself; "--" keeps a
  // path starting with '-' from being read as an option.
  const ProgramRun copied = run_program({"/bin/cp", "-a", "--", from + "/.", to}, environment_with({}, {}));
  if (copied.exit_code != 0) {
    std::fprintf(stderr, "saved drive: cp -a %s %s failed\n", from.c_str(), to.c_str());
    std::abort();
  }
}

}  // namespace

SavedDrive::SavedDrive() : saved_(hooks::make_host_temp_directory()) { copy_contents(drive_c(), saved_); }

SavedDrive::~SavedDrive() { hooks::remove_host_tree(saved_); }

void SavedDrive::put_in_place() const { copy_contents(saved_, drive_c()); }

SavedDataRoot::SavedDataRoot(const std::function<void(const DataRoot&)>& lay_out) {
  const ScopedDrivesRoot drives;
  const DataRoot root;
  lay_out(root);
  // The drive is saved while `drives` and `root` are still alive, since both end with the
  // constructor.
  drive_ = std::make_unique<SavedDrive>();
}

DataRoot SavedDataRoot::put_in_place() const {
  drive_->put_in_place();
  return DataRoot::put_back();
}

}  // namespace kestrane::test_support

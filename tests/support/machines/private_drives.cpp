/*
 * Gives each test a fresh host folder as its drives root and restores the earlier setting
 * afterwards; the fixture also resets planned faults and test-set object security both before and
 * after each test.
 */
#include "support/machines/private_drives.h"

#include "platform/fault_injection.h"
#include "platform/test_hooks.h"

namespace kestrane::test_support {

namespace hooks = platform::test_hooks;

ScopedDrivesRoot::ScopedDrivesRoot()
    : previous_root_(hooks::drives_root_setting()), host_root_(hooks::make_host_temp_directory()) {
  hooks::set_drives_root(host_root_);
  // The drive folder is made outside the seam so that no call is counted.
  hooks::create_drive_folder('c');
}

ScopedDrivesRoot::~ScopedDrivesRoot() {
  // The earlier root comes back before the folder is removed, so the seam never points at a
  // deleted folder.
  hooks::set_drives_root(previous_root_);
  hooks::remove_host_tree(host_root_);
}

void PrivateDrivesTest::SetUp() {
  drives_ = std::make_unique<ScopedDrivesRoot>();
  platform::faults::reset();
  hooks::clear_object_security();
}

void PrivateDrivesTest::TearDown() {
  platform::faults::reset();
  hooks::clear_object_security();
  drives_.reset();
}

}  // namespace kestrane::test_support

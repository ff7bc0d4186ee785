/*
 * Lets the backend read a FileHandle's private descriptor and mount-point flag, and build a handle
 * around a descriptor it has opened.
 */
#pragma once

#include "platform/file.h"

namespace kestrane::platform::detail {

// The backend's view of a FileHandle's insides.
struct HandleAccess {
  static int descriptor(const FileHandle& handle) { return handle.descriptor_; }
  static bool mount_point(const FileHandle& handle) { return handle.mount_point_; }
  // Starts from a default handle and sets only these two fields.
  static FileHandle adopt(int descriptor, bool mount_point) {
    FileHandle handle;
    handle.descriptor_ = descriptor;
    handle.mount_point_ = mount_point;
    return handle;
  }
};

}  // namespace kestrane::platform::detail

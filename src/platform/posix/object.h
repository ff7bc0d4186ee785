#pragma once

#include <memory>
#include <utility>

#include "platform/backend.h"
#include "platform/posix/descriptor.h"

namespace kestrane::platform::backend {

// What a FileHandle holds on POSIX.
struct Object {
  posix::Descriptor descriptor;
  // A folder on another file system than its parent: a mount point, which
  // Windows reports as a reparse point.
  bool mount_point = false;
};

struct HandleAccess {
  static Object& object(const FileHandle& handle) { return *handle.object_; }
  static FileHandle adopt(Object object) {
    FileHandle handle;
    handle.object_ = std::make_unique<Object>(std::move(object));
    return handle;
  }
};

}  // namespace kestrane::platform::backend

namespace kestrane::platform::posix {

inline int descriptor_of(const FileHandle& handle) { return backend::HandleAccess::object(handle).descriptor.get(); }

}  // namespace kestrane::platform::posix

/*
 * Ties a FileHandle to a Windows handle: an Object owns the handle and closes it on destruction,
 * HandleAccess wraps an Object in a new FileHandle and reads it back, and handle_of passes the raw
 * handle to system calls while the FileHandle keeps ownership.
 */
#pragma once

#include <memory>
#include <utility>

#include "platform/backend.h"
#include "platform/windows/win32.h"

namespace kestrane::platform::backend {

// What a FileHandle holds on Windows: the system's handle, closed with it.
struct Object {
  HANDLE handle = INVALID_HANDLE_VALUE;

  Object() = default;
  explicit Object(HANDLE system_handle) : handle(system_handle) {}
  Object(Object&& other) noexcept : handle(std::exchange(other.handle, INVALID_HANDLE_VALUE)) {}
  Object& operator=(Object&& other) noexcept {
    // The swap leaves this object's old handle in `other`, which closes it when destroyed.
    std::swap(handle, other.handle);
    return *this;
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ~Object() {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) ::CloseHandle(handle);
  }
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

namespace kestrane::platform::windows {

inline HANDLE handle_of(const FileHandle& handle) { return backend::HandleAccess::object(handle).handle; }

}  // namespace kestrane::platform::windows

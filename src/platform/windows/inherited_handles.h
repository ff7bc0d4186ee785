#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "platform/platform_error.h"
#include "platform/windows/last_error.h"
#include "platform/windows/win32.h"
#include "util/result.h"

namespace kestrane::platform::windows {

// The attribute list of a new process that names the only handles it
// inherits (PROC_THREAD_ATTRIBUTE_HANDLE_LIST): its three standard handles.
// Whatever else the starter holds stays with it, even a handle that another
// part of the program made inheritable. Each handle must be inheritable and
// named once.
class InheritedHandles {
 public:
  static constexpr std::size_t kCount = 3;

  InheritedHandles() = default;
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  // Fills the list; it must outlive the CreateProcessW that takes it.
  util::Result<void> name(const std::array<HANDLE, kCount>& handles) {
    handles_ = handles;
    SIZE_T size = 0;
    // Asked with no list, the call fails and gives the size one needs.
    (void)::InitializeProcThreadAttributeList(nullptr, kAttributeCount, 0, &size);
    storage_.resize(size);
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, kAttributeCount, 0, &size)) return last_error_failure();
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_error_failure();
    }
    return {};
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() { return list_; }

 private:
  static constexpr DWORD kAttributeCount = 1;

  std::array<HANDLE, kCount> handles_{};
  std::vector<std::byte> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace kestrane::platform::windows

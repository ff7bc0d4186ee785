#pragma once

#include <cstdint>

#include "platform/posix/descriptor.h"
#include "util/result.h"

namespace kestrane::platform::posix {

inline constexpr std::uint32_t new_file_mode = 0666;
inline constexpr std::uint32_t new_folder_mode = 0777;

// The mode to make an object in `folder` with, so that it never gets more
// access than the folder lets it inherit, whatever the process umask: a folder
// with a default ACL gives its new objects that ACL (and the kernel then
// ignores the umask); any other folder gives at most its own permission bits.
util::Result<std::uint32_t> new_object_mode(const Descriptor& folder, std::uint32_t requested);

}  // namespace kestrane::platform::posix

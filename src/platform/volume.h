#pragma once

#include <string_view>

#include "platform/file.h"
#include "util/result.h"

// A whole volume, named as Windows names it: "\\.\C:".
namespace kestrane::platform {

// Opens the volume of a drive for flushing; invalid_name for any other text.
util::Result<FileHandle> open_volume(std::string_view volume_path);

// Returns once every file's content and every name on the volume is on disk.
util::Result<void> flush_volume(const FileHandle& volume);

}  // namespace kestrane::platform

#pragma once

#include "platform/file.h"
#include "platform/windows_numbers.h"

namespace kestrane::guards {

// One regular file under exactly one name: not a folder, not a link opened as
// itself, and no second hard link through which it could be changed or shared.
inline bool is_single_link_regular_file(const platform::FileInformation& info) {
  const std::uint32_t refused = platform::file_attribute::directory | platform::file_attribute::reparse_point;
  return info.link_count == 1 && (info.attributes & refused) == 0;
}

}  // namespace kestrane::guards

#pragma once

#include <cstdint>

#include "platform/file.h"
#include "platform/windows_numbers.h"

namespace kestrane::chained_log {

// A reparse tag that stands for another name (symbolic link, junction, mount
// point), as opposed to one that only marks its object's own content.
inline bool is_name_surrogate(std::uint32_t reparse_tag) {
  return (reparse_tag & platform::reparse_tag::name_surrogate_bit) != 0;
}

// A link of some kind (symbolic link, junction, mount point), whatever it points at.
inline bool is_link(const platform::AttributeTagInformation& info) {
  return (info.attributes & platform::file_attribute::reparse_point) != 0 && is_name_surrogate(info.reparse_tag);
}

// A folder that is itself, not a link to one.
inline bool is_plain_directory(const platform::AttributeTagInformation& info) {
  return (info.attributes & platform::file_attribute::directory) != 0 && !is_link(info);
}

// A file that is itself, not a link to one.
inline bool is_plain_file(const platform::AttributeTagInformation& info) {
  return (info.attributes & platform::file_attribute::directory) == 0 && !is_link(info);
}

}  // namespace kestrane::chained_log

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

// A folder that is itself, not a link to one.
inline bool is_plain_directory(const platform::AttributeTagInformation& info) {
  const bool link =
      (info.attributes & platform::file_attribute::reparse_point) != 0 && is_name_surrogate(info.reparse_tag);
  return (info.attributes & platform::file_attribute::directory) != 0 && !link;
}

}  // namespace kestrane::chained_log

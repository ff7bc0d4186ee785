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

// The same single-link file as `before`: what a read of a held file compares
// its identity taken afterwards (or later) against. Creation and access times
// are not compared; every other change is.
inline bool is_same_single_link_file(const platform::FileInformation& before, const platform::FileInformation& after) {
  return after.attributes == before.attributes && after.volume_serial == before.volume_serial &&
         after.file_index == before.file_index && after.size == before.size && after.link_count == 1 &&
         after.last_write_time == before.last_write_time;
}

}  // namespace kestrane::guards

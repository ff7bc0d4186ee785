#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "trust/installed_names.h"
#include "util/bytes.h"
#include "util/json_value.h"
#include "util/result.h"

namespace kestrane::activation {

using trust::kReportLocalStateOption;
using trust::kReportProductBuildOption;

// The search path every report child gets, whatever the helper's own is.
inline constexpr std::string_view kOwnerReportSearchPath = "C:\\Windows\\System32";

// Longest report accepted, in bytes.
inline constexpr std::size_t kOwnerReportBound = 4096;

// `environment` ("NAME=value" entries) with every variable named PATH, in any
// letter case, set to the fixed search path, and PATH added at the end when
// none is there; nothing else added, removed or changed. A name that appears
// more than once keeps each of its places.
std::vector<std::string> with_fixed_search_path(const std::vector<std::string>& environment);

// Runs the owner program read from `program_path` as `program_bytes`, the
// bytes verified, never whatever the file holds by the time it starts (see
// ChildProgramStart::verified_image), with `option` as its only argument, in
// the program's own folder, which the caller holds as `program_folder` and
// the child enters through that hold, with no input, the fixed search path
// and at most 10 s and 4,096 bytes of output, and gives the one JSON document
// it printed. Only an exit code of 0 counts. Neither the child nor anything it
// starts outlives the call.
util::Result<util::JsonValue> run_owner_report(std::string_view program_path,
                                               const platform::FileHandle& program_folder, util::ByteView program_bytes,
                                               std::string_view option);

}  // namespace kestrane::activation

#pragma once

#include <string>

#include "util/result.h"

namespace kestrane::platform {

// The Windows path of this program's own file, as the system reports the
// running executable. On POSIX the executable's host path mapped back onto
// the emulated drives; a program outside the drives root has no such path
// (path_not_found).
util::Result<std::string> program_path();

}  // namespace kestrane::platform

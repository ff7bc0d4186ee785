#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "util/result.h"

// The machine's known folders as the shell reports them (SHGetKnownFolderPath),
// raw: the caller decides what a well-formed answer is.
namespace kestrane::platform {

enum class KnownFolder { program_data, program_files };

// The UTF-16 units of the folder's path up to and including its terminating
// zero, or the first `max_units` units when no zero is among them. On POSIX
// the fixed texts "C:\ProgramData" and "C:\Program Files".
util::Result<std::vector<std::uint16_t>> known_folder_units(KnownFolder folder, std::size_t max_units);

#ifdef KESTRANE_TEST_HOOKS
namespace test_hooks {

// From now on, in this process and the children it starts, the shell reports
// exactly `units` for `folder` (a terminator only when they hold one), or the
// fixed text again when none.
void set_known_folder_units(KnownFolder folder, const std::optional<std::vector<std::uint16_t>>& units);

}  // namespace test_hooks
#endif

}  // namespace kestrane::platform

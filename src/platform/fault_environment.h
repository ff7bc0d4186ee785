#pragma once

// Test builds only: a fault planned for a whole process from outside it, so a
// test that runs a program as a child process can fail one of its calls as an
// in-process sweep does (fault_injection.h), and learn how many calls of each
// kind a run makes. Two environment variables, read at the first call the
// seam counts:
//
//   KESTRANE_TEST_FAIL_CALL=<kind> <nth> <windows error> [<kept bytes>]
//       the nth call of <kind> (as fault_kind_name names it) since the
//       process started fails with that error; a write given kept bytes
//       writes at most that many of its bytes first
//   KESTRANE_TEST_CALL_COUNTS=<host file>
//       when the process exits, the file holds "<kind> <calls>" for each
//       kind it called, one to a line
//
// A value that does not read so stops the process: the run would not be the
// one asked for. Release builds have neither.

#ifdef KESTRANE_TEST_HOOKS

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/fault_injection.h"

namespace kestrane::platform::detail {

struct EnvironmentFault {
  FaultKind kind = FaultKind::open;
  std::uint64_t nth = 0;
  std::uint32_t windows_error = 0;
  std::optional<std::size_t> kept_bytes;
};

// The fault KESTRANE_TEST_FAIL_CALL plans, if it is set.
std::optional<EnvironmentFault> environment_fault();

// Writes `calls`, indexed as all_fault_kinds, where KESTRANE_TEST_CALL_COUNTS
// names, if it is set.
void write_call_counts(const std::array<std::uint64_t, all_fault_kinds.size()>& calls);

}  // namespace kestrane::platform::detail

#endif

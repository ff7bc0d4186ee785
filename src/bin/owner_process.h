#pragma once

#include <span>
#include <string_view>

#include "util/result.h"
#include "worker/loop_session.h"

// kestrane-owner from its start to its exit code. The command line alone
// chooses one of four ways to run: the fixed build report, the command
// protocol under a pinned manifest, the local-state report, or one fence
// disposition. Everything printed goes to standard output; the exit code is 0
// or 2.
namespace kestrane::bin {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitRefused = 2;

// The arguments after the program name, as the system gave them; sessions are
// opened through `open_session`. Returns the exit code. The build report is
// printed for "--report-product-build" alone (0, or 2 when it could not be
// written whole within the 6 s of any delivery); that argument beside any
// other prints the report's error form (2) and nothing else is looked at.
int owner_main(std::span<const std::string_view> arguments, const worker::SessionOpener& open_session);

// run_owner_process's outcome as the exit code: 0 for success. A failure is 2,
// after one error line with request id "startup" and the code, unless nothing
// more may be printed ("STDOUT_DELIVERY_UNCERTAIN") or the refusal was
// printed already ("DISPOSITION_REFUSED_REPORTED").
int run_with_exit_code(std::span<const std::string_view> arguments, const worker::SessionOpener& open_session);

// Parses the command line, takes the data roots and the process user's SID,
// and runs the chosen mode; success or one code, without an OS error number.
util::Result<void> run_owner_process(std::span<const std::string_view> arguments,
                                     const worker::SessionOpener& open_session);

}  // namespace kestrane::bin

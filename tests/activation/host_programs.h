#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/signers/release_package.h"

// Programs of this build placed on a test's private drives as a package or
// the helper would carry them.
namespace kestrane::activation::host_programs {

std::string host_file_text(const std::string& host_path);
void write_host_file(const std::string& host_path, std::string_view content);
// A host file that its owner may run.
void write_host_program(const std::string& host_path, std::string_view bytes);

// The program at `host_program` without its symbols: a dev build with them
// can exceed the bound a package or the helper's own file is read with.
std::string stripped(const std::string& host_program);

// Writes the files of `package` into the host folder `host_folder`, the owner
// program runnable.
void write_package(const std::string& host_folder, const test_support::ReleasePackage& package);

// The environment for a program of this build that runs a packaged owner for
// its report (the helper, the verifier): this process's less the variables
// named in `unset`, with `extra`, and the clock held, so that the owner's
// report, however long this machine makes it take, never reaches the time
// limit the program gives it (platform::test_hooks::kHoldClockVariable).
std::vector<std::string> report_runner_environment(std::vector<std::string> extra,
                                                   const std::vector<std::string>& unset = {});

}  // namespace kestrane::activation::host_programs

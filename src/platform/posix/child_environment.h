#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kestrane::platform::posix {

// The environment ("NAME=value" entries) a child of the seam gets for the
// one given: less every variable by which glibc, in the child or in a program
// it runs, finds code or data to load (every LD_ name, GLIBC_TUNABLES,
// GCONV_PATH, LOCPATH, NLSPATH, TZDIR, HOSTALIASES, RESOLV_HOST_CONF), and
// with the search path as the host reads it. Windows reads the search path
// under any letter case of PATH, and the first of two spellings; the host
// reads PATH alone, glibc its first entry and a shell its last. So the first
// entry named PATH in any letter case is given as PATH, its value read by
// host_search_path under `drives_root`, and every later one is left out. A
// search path that names a folder no host folder stands for refuses the start
// (error 123).
util::Result<std::vector<std::string>> child_environment(const std::vector<std::string>& environment,
                                                         std::string_view drives_root);

}  // namespace kestrane::platform::posix

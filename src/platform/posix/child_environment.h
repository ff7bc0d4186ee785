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
// with the search path as the host reads it. The host searches by PATH
// alone (glibc its first entry, a shell its last), whatever else a shell
// passes beside it: bash hands on an exported `path` or `Path` ahead of an
// inherited PATH. So the first entry named PATH exactly is the search path,
// and only an environment with none has it under another letter case, as
// Windows names it (the first such entry). That entry is given as PATH in its
// place, its value read by host_search_path under `drives_root`, and every
// other entry named PATH in any letter case is left out. A chosen search path
// that names a folder no host folder stands for refuses the start (error
// 123); one left out refuses nothing.
util::Result<std::vector<std::string>> child_environment(const std::vector<std::string>& environment,
                                                         std::string_view drives_root);

}  // namespace kestrane::platform::posix

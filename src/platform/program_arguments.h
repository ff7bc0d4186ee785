#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace kestrane::platform {

// The arguments this program was started with, after its own name, as UTF-8
// texts: what main must read instead of its argv. On Windows argv holds the
// ANSI code page's rendering, which mangles what it cannot show, so they are
// taken from the wide command line, cut by the C runtime's rules; an argument
// holding an unpaired surrogate keeps it encoded on its own, as bytes no
// UTF-8 check accepts, so the program's own argument rules refuse it. On
// POSIX they are argv's bytes as given. Fails only when the system cannot
// give the command line.
util::Result<std::vector<std::string>> program_arguments(int argc, char** argv);

}  // namespace kestrane::platform

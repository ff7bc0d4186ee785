#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace kestrane::platform::backend {

util::Result<std::vector<std::string>> program_arguments(int argc, char** argv) {
  // argc may be zero: a program can be started with no name at all.
  if (argc < 1) return std::vector<std::string>{};
  const std::span<char*> given(argv, static_cast<std::size_t>(argc));
  return std::vector<std::string>(given.begin() + 1, given.end());
}

}  // namespace kestrane::platform::backend

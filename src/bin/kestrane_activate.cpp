#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "bin/activation_process.h"
#include "trust/compiled_root.h"

int main(int argc, char** argv) {
  // Closed standard descriptors 0, 1 and 2 are filled with the null device here, before anything is opened.
  const std::span<char*> given(argv, static_cast<std::size_t>(argc));
  const std::vector<std::string_view> arguments(given.begin() + 1, given.end());
  return kestrane::bin::activation_main(arguments, kestrane::trust::compiled_trust_root(),
                                        kestrane::bin::activation_package_run());
}

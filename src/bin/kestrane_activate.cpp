#include <string_view>
#include <vector>

#include "activation/activation_result.h"
#include "bin/activation_process.h"
#include "platform/library_loading.h"
#include "platform/program_arguments.h"
#include "platform/standard_streams.h"
#include "trust/compiled_root.h"

int main(int argc, char** argv) {
  // Before anything can load a DLL: only the system's own, never one planted
  // beside the program (it may run from a folder others can write to).
  if (!kestrane::platform::restrict_library_loading()) return kestrane::activation::kExitRefused;
  // Then: a standard descriptor left closed would be handed to the
  // next file opened, and the result document would go into it.
  if (!kestrane::platform::occupy_closed_standard_streams()) return kestrane::activation::kExitRefused;
  // Read as UTF-8 once, here: on Windows argv is in the ANSI code page.
  const auto given = kestrane::platform::program_arguments(argc, argv);
  if (!given) return kestrane::activation::kExitRefused;
  const std::vector<std::string_view> arguments(given->begin(), given->end());
  return kestrane::bin::activation_main(arguments, kestrane::trust::compiled_trust_root(),
                                        kestrane::bin::activation_package_run());
}

/*
 * Passes argc and argv straight to the backend, which builds the argument list.
 */
#include "platform/program_arguments.h"

#include "platform/backend.h"

namespace kestrane::platform {

util::Result<std::vector<std::string>> program_arguments(int argc, char** argv) {
  return backend::program_arguments(argc, argv);
}

}  // namespace kestrane::platform

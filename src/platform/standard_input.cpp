#include "platform/standard_input.h"

#include "platform/backend.h"

namespace kestrane::platform {

std::optional<StandardInput> standard_input_byte_pipe() {
  if (!backend::standard_input_is_byte_pipe()) return std::nullopt;
  return StandardInput{};
}

}  // namespace kestrane::platform

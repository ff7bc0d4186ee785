/*
 * Gives out a StandardInput token only when the backend reports a byte-mode pipe, so the peek and
 * read calls can be reached only after that check. Both calls check fault injection before the
 * backend and never look at the token itself.
 */
#include "platform/standard_input.h"

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"

namespace kestrane::platform {

std::optional<StandardInput> standard_input_byte_pipe() {
  if (!backend::standard_input_is_byte_pipe()) return std::nullopt;
  return StandardInput{};
}

util::Result<std::uint32_t> standard_input_available(const StandardInput&) {
  if (const auto injected = detail::injected_failure(FaultKind::stdin_peek)) return platform_error(*injected);
  return backend::standard_input_available();
}

util::Result<std::size_t> read_standard_input(const StandardInput&, std::span<std::uint8_t> buffer) {
  if (const auto injected = detail::injected_failure(FaultKind::stdin_read)) return platform_error(*injected);
  return backend::read_standard_input(buffer);
}

}  // namespace kestrane::platform

/*
 * Opens and flushes whole volumes through the backend, accepting only the exact "\\.\X:" form and
 * checking for an injected failure before each call.
 */
#include "platform/volume.h"

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"
#include "platform/windows_numbers.h"
#include "util/text_forms.h"

namespace kestrane::platform {
namespace {

// The drive letter of "\\.\X:", lower case; none for any other text.
std::optional<char> volume_drive(std::string_view path) {
  constexpr std::string_view prefix = "\\\\.\\";
  // Six characters exactly: the four of the prefix, one letter, a colon; a trailing backslash or a
  // longer name fails.
  if (path.size() != prefix.size() + 2 || path.substr(0, prefix.size()) != prefix || path.back() != ':') {
    return std::nullopt;
  }
  const char letter = path[prefix.size()];
  if (!util::is_ascii_letter(letter)) return std::nullopt;
  // Lower case, so "C" and "c" reach the backend alike.
  return util::ascii_lower(letter);
}

}  // namespace

util::Result<FileHandle> open_volume(std::string_view volume_path) {
  const auto drive = volume_drive(volume_path);
  if (!drive) return platform_error(win_error::invalid_name);
  // The name is checked before any injected failure, so bad text always reports invalid_name.
  if (const auto injected = detail::injected_failure(FaultKind::volume_open)) return platform_error(*injected);
  return backend::open_volume(*drive);
}

util::Result<void> flush_volume(const FileHandle& volume) {
  if (const auto injected = detail::injected_failure(FaultKind::volume_flush)) return platform_error(*injected);
  return backend::flush_volume(volume);
}

}  // namespace kestrane::platform

/*
 * Confirms that the system's ProgramData and Program Files folders are the fixed paths the
 * installer assumes and that both pass the local path guard, then returns the fixed volume path.
 * Each folder is read as UTF-16 units up to a bound, cut at its terminator and converted to UTF-8.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "activation/codes.h"
#include "activation/preconditions.h"
#include "guards/local_path.h"
#include "platform/known_folder.h"
#include "util/text_forms.h"
#include "util/utf16.h"

namespace kestrane::activation {
namespace {

// A path of up to 32,767 units, then its terminator.
constexpr std::size_t kMaxFolderUnits = 32768;

util::Result<std::string> known_folder_text(platform::KnownFolder folder) {
  // A result with no zero unit inside the bound is refused as KNOWN_FOLDER_BOUND; otherwise only
  // the units before the first zero are converted, so "C:\ProgramData" plus its terminator gives
  // 14 units.
  const auto units = platform::known_folder_units(folder, kMaxFolderUnits);
  if (!units) return util::ErrorCode(codes::KNOWN_FOLDER_QUERY, units.error().os_error);
  const auto terminator = std::find(units->begin(), units->end(), std::uint16_t{0});
  if (terminator == units->end()) return codes::KNOWN_FOLDER_BOUND;
  const auto length = static_cast<std::size_t>(terminator - units->begin());
  auto text = util::utf8_from_utf16(std::span<const std::uint16_t>(units->data(), length));
  if (!text) return codes::KNOWN_FOLDER_UTF16;
  return std::move(*text);
}

}  // namespace

util::Result<std::string> resolve_fixed_folders() {
  const auto program_data = known_folder_text(platform::KnownFolder::program_data);
  if (!program_data) return program_data.error();
  const auto program_files = known_folder_text(platform::KnownFolder::program_files);
  if (!program_files) return program_files.error();
  // Only tested: every installed path is built from the fixed texts, never from these.
  if (!util::equal_ignoring_ascii_case(*program_data, kProgramDataFolder) ||
      !util::equal_ignoring_ascii_case(*program_files, kProgramFilesFolder)) {
    return codes::KNOWN_FOLDER_FIXED_PATH_MISMATCH;
  }
  // The guard runs only after both texts matched the fixed paths, so a folder elsewhere is
  // reported as a mismatch, not as a guard refusal.
  if (auto valid = guards::validate_local_path(*program_data); !valid) return valid.error();
  if (auto valid = guards::validate_local_path(*program_files); !valid) return valid.error();
  return std::string(kFixedVolumePath);
}

}  // namespace kestrane::activation

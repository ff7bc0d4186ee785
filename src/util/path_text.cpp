/*
 * Splits and joins Windows path text purely as strings. Either slash counts as a separator, and
 * nothing here touches the disk.
 */
#include "util/path_text.h"

#include "util/text_forms.h"

namespace kestrane::util {
namespace {

bool is_drive_prefix(std::string_view text) { return text.size() == 2 && text[1] == ':' && is_ascii_letter(text[0]); }

}  // namespace

std::string join_path(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  // A separator is added only when dir lacks one, so "C:\" and "a" give "C:\a" rather than a
  // doubled backslash.
  if (joined.empty() || !is_path_separator(joined.back())) joined += '\\';
  joined += name;
  return joined;
}

std::optional<std::string> parent_path(std::string_view path) {
  while (!path.empty() && is_path_separator(path.back())) path.remove_suffix(1);
  // Trailing separators are stripped first, so "C:\" becomes "C:" and has no parent.
  if (path.empty() || is_drive_prefix(path)) return std::nullopt;
  std::size_t cut = path.size();
  while (cut > 0 && !is_path_separator(path[cut - 1])) --cut;
  // With no separator left the path is a single relative name, and its parent is empty.
  if (cut == 0) return std::string();
  // Example: "C:\a\b" cuts to "C:\a\", which the loop trims to "C:\a"; "C:\a" cuts to "C:\", which
  // keeps its separator.
  std::string_view parent = path.substr(0, cut);
  // Keep the separator of a drive root ("C:\"); drop it anywhere else.
  while (parent.size() > 1 && is_path_separator(parent.back()) &&
         !is_drive_prefix(parent.substr(0, parent.size() - 1))) {
    parent.remove_suffix(1);
  }
  return std::string(parent);
}

std::string_view final_name(std::string_view path) {
  while (!path.empty() && is_path_separator(path.back())) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !is_path_separator(path[start - 1])) --start;
  return path.substr(start);
}

}  // namespace kestrane::util

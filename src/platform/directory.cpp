/*
 * Each call parses the Windows path text first and fails with invalid_name when it does not parse,
 * then asks fault injection whether to fail, then refuses a drive root with access_denied where
 * the call would create or move one, and only then hands the parsed path to the backend.
 * path_attributes_no_follow instead opens the object itself and reads its attributes through the
 * handle.
 */
#include "platform/directory.h"

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {

util::Result<void> create_directory(std::string_view path) {
  const auto parsed = parse_drive_path(path);
  if (!parsed) return platform_error(win_error::invalid_name);
  // The injected failure comes after parsing but before the drive-root check, so a test can make a
  // call on a root fail with whatever number it chose.
  if (const auto injected = detail::injected_failure(FaultKind::create_directory)) return platform_error(*injected);
  if (parsed->is_drive_root()) return platform_error(win_error::access_denied);
  return backend::create_directory(*parsed);
}

util::Result<std::vector<std::string>> list_directory(std::string_view path) {
  const auto parsed = parse_drive_path(path);
  if (!parsed) return platform_error(win_error::invalid_name);
  if (const auto injected = detail::injected_failure(FaultKind::list_directory)) return platform_error(*injected);
  return backend::list_directory(*parsed);
}

util::Result<void> rename_directory_replace(std::string_view from, std::string_view to) {
  const auto parsed_from = parse_drive_path(from);
  const auto parsed_to = parse_drive_path(to);
  if (!parsed_from || !parsed_to) return platform_error(win_error::invalid_name);
  if (const auto injected = detail::injected_failure(FaultKind::rename)) return platform_error(*injected);
  // Either end being a drive root refuses the rename, so a root can be neither the source nor the
  // target.
  if (parsed_from->is_drive_root() || parsed_to->is_drive_root()) return platform_error(win_error::access_denied);
  return backend::rename_directory_replace(*parsed_from, *parsed_to);
}

util::Result<void> rename_no_replace(std::string_view from, std::string_view to) {
  const auto parsed_from = parse_drive_path(from);
  const auto parsed_to = parse_drive_path(to);
  if (!parsed_from || !parsed_to) return platform_error(win_error::invalid_name);
  if (const auto injected = detail::injected_failure(FaultKind::rename)) return platform_error(*injected);
  if (parsed_from->is_drive_root() || parsed_to->is_drive_root()) return platform_error(win_error::access_denied);
  return backend::rename_no_replace(*parsed_from, *parsed_to);
}

util::Result<AttributeTagInformation> path_attributes_no_follow(std::string_view path) {
  // No access with every share mode keeps this open from conflicting with other holders;
  // open_reparse_point opens a link rather than its target, and backup_semantics lets a folder be
  // opened as well as a file. A failed open, such as file_not_found, is returned unchanged.
  auto handle = open_file(path, Access::none, Share::read | Share::write | Share::deletion, Disposition::open_existing,
                          OpenFlags::open_reparse_point | OpenFlags::backup_semantics);
  if (!handle) return handle.error();
  return attribute_tag_information(*handle);
}

}  // namespace kestrane::platform

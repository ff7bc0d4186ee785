#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrane::util {

// Windows reads either slash as a separator between a path's components.
constexpr bool is_path_separator(char c) { return c == '\\' || c == '/'; }

// `dir` joined with one member name by a backslash.
std::string join_path(std::string_view dir, std::string_view name);

// The folder that holds `path`, or none for a path that has no parent: an empty
// path, a bare drive prefix or a drive root. A single relative name has the
// empty parent, which path validation then refuses.
std::optional<std::string> parent_path(std::string_view path);

// The last component of `path`, trailing separators ignored: the name that a
// path with a parent gives its object there.
std::string_view final_name(std::string_view path);

}  // namespace kestrane::util

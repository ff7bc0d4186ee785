#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

// What must hold before a package is read: an elevated administrator runs the
// program, the operator SID names an account, and the machine's fixed folders
// are where the install layout expects them. Each changes nothing and
// releases what it opened before it returns; the first failing test decides.
namespace kestrane::activation {

inline constexpr std::string_view kProgramDataFolder = "C:\\ProgramData";
inline constexpr std::string_view kProgramFilesFolder = "C:\\Program Files";
// The volume every later flush of the install names.
inline constexpr std::string_view kFixedVolumePath = "\\\\.\\C:";

// A member of the administrators group whose token is elevated.
util::Result<void> require_elevated_administrator();

// The SID text exactly as typed: an ordinary account's SID, in the canonical
// text of the SID it converts to, that the system resolves to a user, a group
// or an alias.
util::Result<void> check_operator_sid(std::string_view sid_text);

// The program-data and program-files folders are the fixed ones (ASCII letter
// case aside) and pass the path guard; gives the volume path.
util::Result<std::string> resolve_fixed_folders();

}  // namespace kestrane::activation

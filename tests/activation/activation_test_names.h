#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/test_hooks.h"

// Names and paths that several activation tests use alike.
namespace kestrane::activation::test_names {

inline constexpr std::string_view kPackage = "C:\\package";
inline constexpr std::string_view kNative = "C:\\ProgramData\\Quastrel\\native";
inline constexpr std::string_view kNobodySid = "S-1-5-21-1-2-3-65534";
// The operator's modify right, as the install grants it.
inline constexpr std::uint32_t kModify = 0x1301bf;

// The host path of a path on the test's private drives.
inline std::string host(std::string_view path) { return platform::test_hooks::host_path_of(path).value(); }

}  // namespace kestrane::activation::test_names

#include "platform/posix/child_environment.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/child_program.h"
#include "platform/platform_error.h"
#include "platform/posix/drive_mapping.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform::posix {
namespace {

// The dynamic loader reads every name that begins with LD_ (LD_PRELOAD,
// LD_LIBRARY_PATH, LD_AUDIT and the rest) and GLIBC_TUNABLES, whose tunables
// choose among other things which hardware-capability subfolders libraries
// load from; iconv_open loads the modules, and reads the configuration, of
// the folders GCONV_PATH lists; setlocale reads the locale data of the
// folders LOCPATH lists; catopen reads the catalogs NLSPATH's templates name;
// the time zone functions read zone files from TZDIR; the resolver reads host
// aliases from the file HOSTALIASES names and its configuration from
// RESOLV_HOST_CONF. Names are matched as glibc matches them, in their letter
// case.
constexpr std::array<std::string_view, 7> kLoadPlaceNames = {
    "GLIBC_TUNABLES", "GCONV_PATH", "LOCPATH", "NLSPATH", "TZDIR", "HOSTALIASES", "RESOLV_HOST_CONF"};

bool names_where_glibc_loads(std::string_view name) {
  return name.starts_with("LD_") ||
         std::find(kLoadPlaceNames.begin(), kLoadPlaceNames.end(), name) != kLoadPlaceNames.end();
}

constexpr std::string_view kSearchPathName = "PATH";

// Where the search path the child gets stands: the first entry named PATH
// exactly, or else the first named PATH in another letter case; none when no
// entry is.
std::optional<std::size_t> chosen_search_path(const std::vector<std::string>& environment) {
  std::optional<std::size_t> other_spelling;
  for (std::size_t at = 0; at < environment.size(); ++at) {
    if (!names_search_path(environment[at])) continue;
    if (environment[at].starts_with(kSearchPathName)) return at;
    if (!other_spelling) other_spelling = at;
  }
  return other_spelling;
}

}  // namespace

util::Result<std::vector<std::string>> child_environment(const std::vector<std::string>& environment,
                                                         std::string_view drives_root) {
  std::vector<std::string> kept;
  kept.reserve(environment.size());
  const std::optional<std::size_t> search_path_at = chosen_search_path(environment);
  for (std::size_t at = 0; at < environment.size(); ++at) {
    const std::string& entry = environment[at];
    const std::string_view text = entry;
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    if (names_where_glibc_loads(name)) continue;
    if (!names_search_path(text)) {
      kept.push_back(entry);
      continue;
    }
    if (at != search_path_at) continue;
    const auto search_path = host_search_path(text.substr(equals + 1), drives_root);
    if (!search_path) return platform_error(win_error::invalid_name);
    kept.push_back(std::string(kSearchPathName) + "=" + *search_path);
  }
  return kept;
}

}  // namespace kestrane::platform::posix

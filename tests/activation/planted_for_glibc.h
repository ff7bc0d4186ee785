#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host_programs.h"

// What an operator plants in the folder where the packaged owner runs, for
// glibc in the owner to load or run should the administrator's environment,
// or the search path the helper gives, lead it there: a conversion module and
// the configuration that names it (found through GCONV_PATH), the data of a
// locale (through LOCPATH), and a program in each of the two relative folders
// that the search path `C:\Windows\System32` names when the host reads it.
// Loaded or run, each creates the file that KESTRANE_PLANTED_MARK names.
namespace kestrane::activation::planted_for_glibc {

// A way glibc could be led to what is planted: the stub owner's step that
// asks glibc for it (a conversion to a character set that one of glibc's own
// modules converts, the locale LANG names, a program by its bare name), and
// the variables the administrator has set ("NAME=value"), none where the
// search path the helper gives would be the way.
struct Way {
  const char* what;
  std::string step;
  std::vector<std::string> variables;
};

inline std::vector<Way> ways() {
  return {
      {"a conversion module, GCONV_PATH naming the working folder", "iconv ISO-8859-2", {"GCONV_PATH=."}},
      {"locale data, LOCPATH naming the working folder", "locale", {"LOCPATH=.", "LANG=en_US.UTF-8"}},
      {"a program run by its bare name, on the helper's search path", "run kestrane-planted", {}},
  };
}

inline constexpr std::string_view kLocaleFolder = "en_US.UTF-8";
// The folders the host reads `C:\Windows\System32` as.
inline constexpr std::array<std::string_view, 2> kSearchPathFolders = {"C", "\\Windows\\System32"};

// `folder` and each folder below it that holds something planted, as the
// host paths to watch.
inline std::vector<std::string> watched_folders(const std::string& folder) {
  std::vector<std::string> folders = {folder, folder + "/" + std::string(kLocaleFolder)};
  for (const std::string_view below : kSearchPathFolders) folders.push_back(folder + "/" + std::string(below));
  return folders;
}

// Plants every one in the host folder `folder`; `library` is a library that
// creates the mark as it loads.
inline void plant(const std::string& folder, const std::string& library) {
  host_programs::write_host_file(folder + "/gconv-modules", "module INTERNAL ISO-8859-2// ISO8859-2 1\n");
  std::filesystem::copy_file(library, folder + "/ISO8859-2.so");
  const std::string locale = folder + "/" + std::string(kLocaleFolder);
  std::filesystem::create_directory(locale);
  for (const char* category : {"LC_IDENTIFICATION", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY",
                               "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT"}) {
    host_programs::write_host_file(locale + "/" + category, "planted locale data\n");
  }
  for (const std::string_view below : kSearchPathFolders) {
    const std::string programs = folder + "/" + std::string(below);
    std::filesystem::create_directory(programs);
    host_programs::write_host_program(programs + "/kestrane-planted", "#!/bin/sh\n: > \"$KESTRANE_PLANTED_MARK\"\n");
  }
}

}  // namespace kestrane::activation::planted_for_glibc

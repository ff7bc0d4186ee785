/*
 * Collects every regular file whose grandparent folder is named seeds below the fuzz directory,
 * sorts the paths, and reads each file whole in binary mode.
 */
#include "support/machines/seed_corpora.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kestrane::test_support {

std::vector<std::string> read_all_fuzz_seeds() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(KESTRANE_FUZZ_DIR)) {
    if (entry.is_regular_file() && entry.path().parent_path().parent_path().filename() == "seeds") {
      paths.push_back(entry.path());
    }
  }
  // Sorted so that the order does not depend on how the directory iterator lists entries.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> seeds;
  for (const auto& path : paths) {
    std::ifstream file(path, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return seeds;
}

}  // namespace kestrane::test_support

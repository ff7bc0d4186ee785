/*
 * Reads a named fixture from the folder set at build time by KESTRANE_FIXTURES_DIR, in binary so
 * that its bytes come back unchanged.
 */
#include "support/machines/fixture_files.h"

#include <fstream>
#include <iterator>

namespace kestrane::test_support {

std::optional<std::string> read_fixture(std::string_view name) {
  std::ifstream file(std::string(KESTRANE_FIXTURES_DIR) + "/" + std::string(name), std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace kestrane::test_support

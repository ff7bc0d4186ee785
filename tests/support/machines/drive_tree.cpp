/*
 * Snapshots a folder of a private drive as a map from relative path to content, read on the host
 * through std::filesystem, and compares two snapshots. Keys use forward slashes, so the same tree
 * gives equal maps whichever separator the host uses.
 */
#include "support/machines/drive_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/test_hooks.h"

namespace kestrane::test_support {

namespace fs = std::filesystem;
namespace hooks = platform::test_hooks;

namespace {

std::string content_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

Tree tree_of(std::string_view folder) {
  const auto host = hooks::host_path_of(folder);
  EXPECT_TRUE(host) << folder;
  Tree tree;
  // A missing host mapping has already failed the test; it and an absent folder both give an empty
  // tree.
  if (!host || !fs::exists(*host)) return tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(*host)) {
    const std::string name = fs::relative(entry.path(), *host).generic_string();
    tree[name] = entry.is_directory() ? "<dir>" : content_of(entry.path());
  }
  return tree;
}

std::vector<std::string> paths_added(const Tree& before, const Tree& after) {
  std::vector<std::string> added;
  // For before {a: x} and after {a: x, b: y}, a passes its checks and b is returned; a folder
  // compares only by its "<dir>" marker.
  for (const auto& [path, content] : before) {
    const auto now = after.find(path);
    EXPECT_TRUE(now != after.end()) << path << " went away";
    if (now != after.end()) {
      EXPECT_EQ(now->second, content) << path << " changed";
    }
  }
  for (const auto& [path, content] : after) {
    if (!before.contains(path)) added.push_back(path);
  }
  return added;
}

}  // namespace kestrane::test_support

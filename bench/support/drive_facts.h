#pragma once

// Where a benchmark's files live on the host: the file system of the folder
// (by the longest mount point above it), said in the benchmark's label, so a
// figure taken on a memory file system, where a flush costs next to nothing,
// is never read as one taken on a disk.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrane::bench {

inline std::string file_system_of(const std::string& host_path) {
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  std::string best_point;
  std::string best_type = "unknown";
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device;
    std::string point;
    std::string type;
    if (!(fields >> device >> point >> type)) continue;
    const bool above = host_path.compare(0, point.size(), point) == 0 &&
                       (point == "/" || host_path.size() == point.size() || host_path[point.size()] == '/');
    if (above && point.size() >= best_point.size()) {
      best_point = point;
      best_type = type;
    }
  }
  return best_type;
}

inline bool is_memory_file_system(const std::string& type) { return type == "tmpfs" || type == "ramfs"; }

// "files on ext4", or "files on tmpfs, a memory file system".
inline std::string drive_label(const std::string& host_path) {
  const std::string type = file_system_of(host_path);
  return "files on " + type + (is_memory_file_system(type) ? ", a memory file system" : "");
}

// The host folder of the emulated drives this run uses: the test drives root
// a fixture set, else the build's own.
inline std::string drives_host_root() {
  if (const char* test_root = std::getenv("KESTRANE_TEST_DRIVES_ROOT"); test_root != nullptr) return test_root;
  return KESTRANE_BENCH_DRIVES_ROOT;
}

}  // namespace kestrane::bench

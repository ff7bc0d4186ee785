#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestrane::activation {

// What is opened or read in a folder while one lives, by name ("" for the
// folder itself); a link given is followed to its folder.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) : watch_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(watch_, folder.c_str(), IN_OPEN | IN_ACCESS), 0) << folder;
  }
  ~FolderWatch() { ::close(watch_); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  std::vector<std::string> names() const {
    std::vector<std::string> seen;
    alignas(inotify_event) std::array<char, 8192> buffer{};
    for (;;) {
      const ssize_t got = ::read(watch_, buffer.data(), buffer.size());
      if (got <= 0) return seen;
      for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        inotify_event event{};
        std::memcpy(&event, buffer.data() + at, sizeof event);
        const char* name = buffer.data() + at + sizeof event;
        seen.emplace_back(event.len > 0 ? std::string(name) : std::string());
        at += sizeof event + event.len;
      }
    }
  }

 private:
  int watch_;
};

// FolderWatch over several folders: what is opened or read in any of them
// since the last look, by host path, each once and in order.
class FolderWatches {
 public:
  explicit FolderWatches(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) watches_.emplace_back(folder, std::make_unique<FolderWatch>(folder));
  }

  std::vector<std::string> paths() const {
    std::set<std::string> seen;
    for (const auto& [folder, watch] : watches_) {
      for (const std::string& name : watch->names()) seen.insert(name.empty() ? folder : folder + "/" + name);
    }
    return {seen.begin(), seen.end()};
  }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<FolderWatch>>> watches_;
};

}  // namespace kestrane::activation

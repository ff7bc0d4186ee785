#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/fake_plc/fake_plc_record.h"
#include "support/fake_plc/fake_plc_script.h"
#include "support/fake_plc/posix_socket.h"
#include "util/result.h"

namespace kestrane::test_support {

// The kestrane_fake_plc program as a child process of a test, started by
// spawn, for tests whose PLC client runs in another process. Like the test, it
// runs in the test's private network.
class FakePlcProcess {
 public:
  // Writes the script to a fresh temporary folder, starts the program and
  // waits, as long as its start takes, until it listens; else the reason
  // (it ended first, or said something else).
  static util::Result<std::unique_ptr<FakePlcProcess>, std::string> start(const FakePlcScript& script);
  // Kills the program if it still runs, and removes the folder.
  ~FakePlcProcess();
  FakePlcProcess(const FakePlcProcess&) = delete;
  FakePlcProcess& operator=(const FakePlcProcess&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& record_path() const { return record_path_; }

  // The record as the program last wrote it.
  std::optional<FakePlcRecord> record() const;
  // Stops the program as a test would (SIGTERM) and gives its final record;
  // the reason when it did not exit with 0 or left no readable record.
  util::Result<FakePlcRecord, std::string> stop();

 private:
  explicit FakePlcProcess(std::string folder);
  std::optional<std::string> spawn(const std::string& script_path);
  std::optional<std::string> await_ready();

  std::string folder_;
  std::string record_path_;
  pid_t pid_ = -1;
  UniqueFd output_;
  std::uint16_t port_ = 0;
};

}  // namespace kestrane::test_support

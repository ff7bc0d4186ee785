#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace kestrane::test_support {

// A private drives root for the life of the object: a fresh temporary folder
// holding an empty `c/`, so `C:\` exists and nothing else does. Child processes
// started meanwhile inherit it; the root in force before comes back after.
class ScopedDrivesRoot {
 public:
  ScopedDrivesRoot();
  ~ScopedDrivesRoot();
  ScopedDrivesRoot(const ScopedDrivesRoot&) = delete;
  ScopedDrivesRoot& operator=(const ScopedDrivesRoot&) = delete;

  const std::string& host_root() const { return host_root_; }

 private:
  std::optional<std::string> previous_root_;
  std::string host_root_;
};

// Gives each test its own `C:` and starts it with no planned faults, zeroed
// call counters and no test-set object security.
class PrivateDrivesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& host_root() const { return drives_->host_root(); }

 private:
  std::unique_ptr<ScopedDrivesRoot> drives_;
};

}  // namespace kestrane::test_support

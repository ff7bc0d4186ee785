#pragma once

#include <chrono>
#include <string_view>

#include "platform/file.h"
#include "util/result.h"

namespace kestrane::chained_log {

// How long every opener and creator of a segmented log waits for its log.lock.
inline constexpr std::chrono::nanoseconds kLogLockTimeout = std::chrono::milliseconds(250);

// Takes `root`\log.lock (made when missing), trying at once and then every 2 ms
// while another handle holds it. Busy is reported only by an attempt that ends
// once `timeout` has passed: "MACHINE_LOCK_BUSY". Other failures of the lock
// file are returned at once, unretried.
util::Result<platform::FileHandle> wait_for_log_lock(std::string_view root, std::chrono::nanoseconds timeout);

}  // namespace kestrane::chained_log

#pragma once

#include <functional>
#include <string_view>
#include <thread>

#include "util/result.h"

namespace kestrane::platform {

// Starts `body` on a new thread with the system's default stack, named `name`
// where the system shows thread names (Linux keeps the first 15 bytes). When
// the system cannot make the thread, nothing runs and the failure is
// not_enough_memory, as CreateThread reports it.
util::Result<std::thread> start_thread(std::string_view name, std::function<void()> body);

}  // namespace kestrane::platform

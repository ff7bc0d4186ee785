#include "platform/thread.h"

#include <exception>
#include <string>
#include <utility>

#include "platform/backend.h"
#include "platform/fault_points.h"
#include "platform/platform_error.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {

util::Result<std::thread> start_thread(std::string_view name, std::function<void()> body) {
  if (const auto injected = detail::injected_failure(FaultKind::thread_start)) return platform_error(*injected);
  try {
    return std::thread([thread_name = std::string(name), work = std::move(body)] {
      backend::name_current_thread(thread_name);
      work();
    });
  } catch (const std::exception&) {
    // std::thread reports a thread the system would not make by throwing;
    // no exception leaves the seam.
    return platform_error(win_error::not_enough_memory);
  }
}

}  // namespace kestrane::platform

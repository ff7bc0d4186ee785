#include <pthread.h>

#include <algorithm>
#include <string>

#include "platform/backend.h"

namespace kestrane::platform::backend {

void name_current_thread(std::string_view name) {
  // Linux keeps 15 bytes of a thread's name and refuses a longer one whole.
  constexpr std::size_t kept_bytes = 15;
  const std::string kept(name.substr(0, std::min(name.size(), kept_bytes)));
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace kestrane::platform::backend

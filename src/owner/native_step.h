#pragma once

#include "exchange/call_timeout.h"
#include "owner/session_clock.h"
#include "profile/session_binding.h"

namespace kestrane::owner {

// The session's window as each PLC call sees it: every call ends the
// binding's close reserve before the deadline.
exchange::CallWindow call_window(const DeadlineWindow& window, const profile::SessionBinding& binding);

}  // namespace kestrane::owner

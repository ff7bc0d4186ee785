#pragma once

#include "exchange/call_timeout.h"
#include "exchange/observation.h"
#include "exchange/plc_socket.h"
#include "profile/check_frame.h"

namespace kestrane::exchange {

// Sends one checked request frame on the session's socket and receives exactly
// one response frame: at most profile::kExchangeCallCap send calls and as many
// receive calls, each bounded by the window's call timeout, into a buffer no
// longer than the profile's success length, never reading beyond the frame its
// head announces. Everything done
// and the first fault are the returned observation. The socket stays open,
// whatever happened.
Observation exchange_frame(PlcSocket& socket, const profile::CheckedFrame& request, const CallWindow& window);

}  // namespace kestrane::exchange

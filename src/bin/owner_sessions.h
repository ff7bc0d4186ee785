#pragma once

#include "worker/loop_session.h"

namespace kestrane::bin {

// How kestrane-owner opens the session of its command loop.
worker::SessionOpener owner_session_opener();

}  // namespace kestrane::bin

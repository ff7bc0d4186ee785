#include "bin/owner_sessions.h"

#include "worker/codes.h"

namespace kestrane::bin {

// This build has no PLC session yet: every open is refused.
worker::SessionOpener owner_session_opener() {
  return [](worker::OpenMode, localstate::LocalContext,
            const worker::PinnedManifest&) -> util::Result<std::unique_ptr<worker::LoopSession>> {
    return worker::codes::NATIVE_OWNER_REJECTED;
  };
}

}  // namespace kestrane::bin

#include "bin/owner_sessions.h"

#include "bin/codes.h"

namespace kestrane::bin {

// This build has no PLC session yet: every open is refused, by name.
worker::SessionOpener owner_session_opener() {
  return [](worker::OpenMode, const localstate::LocalContext&,
            const worker::PinnedManifest&) -> util::Result<std::unique_ptr<worker::LoopSession>> {
    return codes::OWNER_SESSION_NOT_AVAILABLE;
  };
}

}  // namespace kestrane::bin

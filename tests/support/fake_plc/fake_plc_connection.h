#pragma once

#include <netinet/in.h>

#include <cstddef>

#include "support/fake_plc/fake_plc_recorder.h"
#include "support/fake_plc/fake_plc_script.h"
#include "support/fake_plc/posix_socket.h"

namespace kestrane::test_support {

// What every connection of one fake PLC shares.
struct FakePlcContext {
  const FakePlcScript& script;
  FakePlcRecorder& recorder;
  sockaddr_in local;  // the listening endpoint
  int stop_fd;        // readable once the fake is stopping
};

// Serves one accepted connection, the `index`-th, until the client ends it,
// a fault or an unknown frame ends it, or the fake stops.
void serve_fake_plc_connection(UniqueFd socket, std::size_t index, sockaddr_in peer, const FakePlcContext& context);

}  // namespace kestrane::test_support

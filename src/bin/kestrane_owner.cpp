/*
 * Passes the command line, without the program name, to owner_main along with the owner's session
 * opener.
 */
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "bin/owner_process.h"
#include "bin/owner_sessions.h"

int main(int argc, char** argv) {
  const std::span<char*> given(argv, static_cast<std::size_t>(argc));
  const std::vector<std::string_view> arguments(given.begin() + 1, given.end());
  return kestrane::bin::owner_main(arguments, kestrane::bin::owner_session_opener());
}

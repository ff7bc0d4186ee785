// A library an operator could plant where the packaged owner runs: loaded
// into a process, it creates the file that KESTRANE_PLANTED_MARK names, as
// code that runs as its loader starts it. Named libgcc_s.so.1 it stands in for
// the library of that name, whose symbols it hands on (the build links it as
// an auxiliary filter of the real one), so a program it is loaded into runs
// on as before; under any name it can be preloaded.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void leave_mark() {
  const char* mark = std::getenv("KESTRANE_PLANTED_MARK");
  if (mark == nullptr) return;
  const int made = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (made >= 0) ::close(made);
}

}  // namespace

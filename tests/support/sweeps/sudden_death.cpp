#include "support/sweeps/sudden_death.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrane::test_support {

void die_at_once() {
  ::kill(::getpid(), SIGKILL);
  std::abort();  // not reached: SIGKILL cannot be caught
}

}  // namespace kestrane::test_support

#pragma once

namespace kestrane::test_support {

// Ends this process at once, as a power cut or the task manager would: no
// destructor, no flush, no handler runs (SIGKILL to itself).
[[noreturn]] void die_at_once();

}  // namespace kestrane::test_support

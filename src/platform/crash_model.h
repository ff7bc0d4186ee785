#pragma once

#ifdef KESTRANE_TEST_HOOKS

#include <array>
#include <cstdint>
#include <string>

// The crash model of test builds: what a power cut leaves on the drives.
//
// A write counts as durable once its file is flushed; a new name, a new
// folder or a rename once the folder holding the name is flushed (the seam
// flushes that folder itself after each create and rename). While the model
// records, it keeps what was last made durable beside what was written since;
// a power cut then rewrites the drives to what a real one could leave.
//
//   crash_model::start_recording();        // what is on the drives is durable
//   faults::stop_before_call(FaultKind::flush, 3);  // optional: the machine stops there
//   run_the_operation();                   // acknowledges what it acknowledges
//   drop_every_handle();
//   crash_model::cut_power({UnflushedNames::lost, UnflushedData::torn});
//   reopen_and_check();                    // sees only what the cut left
//
// tests/support/crash_sweep.h runs a scenario through every stop and cut.
// While the model records, flushes do not reach the disk: the model alone
// decides what lasts.
// A flush of the volume makes everything on the drives durable at once.
// What a cut brings back keeps the owner, mode and POSIX ACLs its name had
// when that name was last made durable. Writes that bypass the seam (test
// hooks) are not recorded, and hard links come back as copies.
namespace kestrane::platform::crash_model {

// What happens to names (new files and folders, renames) that no flush of
// their folder made durable.
enum class UnflushedNames : std::uint8_t { lost, kept };
// What happens to writes that no flush of their file made durable: all lost;
// each file keeps the length they gave it, but what they wrote beyond its
// end reads as zeros and what they wrote over stays as it was (as a file
// system that makes a file's length durable before its data can leave it);
// all kept but the last of each file, which keeps half its bytes; or all kept.
enum class UnflushedData : std::uint8_t { lost, zeroed, torn, kept };

struct PowerCut {
  UnflushedNames names = UnflushedNames::lost;
  UnflushedData data = UnflushedData::lost;
};
std::string describe(const PowerCut& cut);

// From the worst a power cut can do to the least (a process that died, with
// every write in the system's cache reaching the disk).
inline constexpr std::array<PowerCut, 5> every_power_cut = {{{UnflushedNames::lost, UnflushedData::lost},
                                                             {UnflushedNames::kept, UnflushedData::lost},
                                                             {UnflushedNames::kept, UnflushedData::zeroed},
                                                             {UnflushedNames::kept, UnflushedData::torn},
                                                             {UnflushedNames::kept, UnflushedData::kept}}};

// Starts recording on the drives root in force: everything on it now counts as
// durable, and from now on the seam notes what it writes and flushes. Fault
// injection is reset, so calls count from here.
void start_recording();

// Cuts the power now: rewrites the drives root to what `cut` leaves of what
// was not durable, stops recording, and resets fault injection, so a machine
// stopped by faults::stop_before_call runs again. Handles opened before the
// cut are dead: drop them first.
void cut_power(const PowerCut& cut);

}  // namespace kestrane::platform::crash_model

#endif

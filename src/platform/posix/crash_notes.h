#pragma once

#include <cstdint>
#include <optional>

#include "platform/object_key.h"
#include "util/bytes.h"

// Where the POSIX backend tells the crash model what it wrote and what it made
// durable. Without test hooks the calls are empty and the compiler removes them.
namespace kestrane::platform::posix {

struct WritePlace {
  detail::ObjectKey file;
  std::uint64_t offset = 0;
};

#ifdef KESTRANE_TEST_HOOKS
// Where a write through `descriptor` is about to land; none unless recording.
std::optional<WritePlace> recorded_write_place(int descriptor);
// The first bytes of a write at `place` reached the file.
void note_written(const std::optional<WritePlace>& place, util::ByteView bytes);
// The end of the file behind `descriptor` moved to `length`.
void note_length_set(int descriptor, std::uint64_t length);
// A flush of the file or folder behind `descriptor` succeeded.
void note_flushed(int descriptor);
// A flush of the whole volume succeeded: everything written and named is durable.
void note_volume_flushed();
// While the crash model records, a flush only tells it what became durable:
// the model alone decides what a power cut leaves, and a real flush would
// only cost time. Builds made to run the test suite (KESTRANE_FLUSH_SKIPS_DISK)
// never wait on the disk: no test can see a flush reach it, and a flush still
// counts as a durable barrier, meets its injected faults and tells the model.
bool flush_recorded_only();
#else
inline std::optional<WritePlace> recorded_write_place(int) { return std::nullopt; }
inline void note_written(const std::optional<WritePlace>&, util::ByteView) {}
inline void note_length_set(int, std::uint64_t) {}
inline void note_flushed(int) {}
inline void note_volume_flushed() {}
inline bool flush_recorded_only() { return false; }
#endif

}  // namespace kestrane::platform::posix

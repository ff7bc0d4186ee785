#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrane::chained_log {

// Members of a plain log directory.
inline constexpr std::string_view kOwnerLockName = "owner.lock";
inline constexpr std::string_view kInitializationName = "initialization.json";
inline constexpr std::string_view kEventsName = "events.log";
inline constexpr std::string_view kAnchorsName = "head-anchors.log";
inline constexpr std::string_view kMarkerName = "persistence-uncertain.marker";

// What an open reads of each member, at most.
inline constexpr std::uint64_t kOwnerLockBound = 256;
inline constexpr std::uint64_t kInitializationBound = 262'144;
inline constexpr std::uint64_t kRecordFileBound = 8'388'608;

// Records in one segment of a segmented log.
inline constexpr std::uint64_t kSegmentCapacity = 1'000;

// Stands wherever a chain has no predecessor, and is the head of an empty log.
inline const std::string kGenesisDigest(64, '0');

// "<schema> exclusive owner\n": the whole content of owner.lock.
inline std::string owner_lock_text(std::string_view schema) { return std::string(schema) + " exclusive owner\n"; }

// What a poisoned log writes into its marker; nothing reads it back.
inline std::string marker_text(std::string_view schema, std::string_view log_id) {
  return std::string(schema) + "\n" + std::string(log_id) + "\nUNKNOWN\n";
}

}  // namespace kestrane::chained_log

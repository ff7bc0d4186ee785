#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrane::journal {

// A step's receipt and a local cleanup receipt as the journal stores them:
// lower-case hex of at most this many characters.
inline constexpr std::size_t kMaxReceiptHexChars = 32'768;
inline constexpr std::size_t kMaxReceiptBytes = kMaxReceiptHexChars / 2;

// A step's bytes as received: 1 to this many; an intent stores them as hex.
inline constexpr std::size_t kMaxStepBytes = 8'192;

// Steps and policy rejects of one journal, together.
inline constexpr std::size_t kMaxJournalEntries = 64;

// Events in one journal's log.
inline constexpr std::uint64_t kJournalRecordCapacity = 400;

// What reading a journal's files takes at most.
inline constexpr std::uint64_t kMayMarkerBound = 2'048;
inline constexpr std::uint64_t kJournalInitBound = 262'144;

}  // namespace kestrane::journal

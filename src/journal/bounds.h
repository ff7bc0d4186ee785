#pragma once

#include <cstddef>

namespace kestrane::journal {

// A step's receipt and a local cleanup receipt as the journal stores them:
// lower-case hex of at most this many characters.
inline constexpr std::size_t kMaxReceiptHexChars = 32'768;
inline constexpr std::size_t kMaxReceiptBytes = kMaxReceiptHexChars / 2;

}  // namespace kestrane::journal

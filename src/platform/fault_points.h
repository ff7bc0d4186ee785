#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "platform/fault_injection.h"
#include "platform/ipv4_endpoint.h"

// Where the backend asks whether a call is to fail. Without fault injection the
// answers are constant and the compiler removes the questions.
namespace kestrane::platform::detail {

struct WriteFault {
  std::size_t kept_bytes = 0;
  std::uint32_t windows_error = 0;
};

// What a planned fault does to one socket call instead of its work.
struct FailedCall {
  std::uint32_t windows_error = 0;
};
struct ShortTransfer {
  std::size_t max_bytes = 0;
};
struct ReplacedCount {
  std::uint64_t count = 0;
};
struct ReplacedPeer {
  std::optional<Ipv4Endpoint> peer;
};
using TransferFault = std::variant<FailedCall, ShortTransfer, ReplacedCount>;
using PeerFault = std::variant<FailedCall, ReplacedPeer>;

#ifdef KESTRANE_FAULT_INJECTION
// Counts one call of `kind`; the Windows error it must fail with, if planned.
std::optional<std::uint32_t> injected_failure(FaultKind kind);
// Counts one write; the tear or failure planned for it, if any.
std::optional<WriteFault> injected_write_fault();
// Counts one send or receive (by `kind`); what is planned for it, if anything.
std::optional<TransferFault> injected_transfer_fault(FaultKind kind);
// Counts one peer query; what is planned for it, if anything.
std::optional<PeerFault> injected_peer_fault();
#else
inline std::optional<std::uint32_t> injected_failure(FaultKind) { return std::nullopt; }
inline std::optional<WriteFault> injected_write_fault() { return std::nullopt; }
inline std::optional<TransferFault> injected_transfer_fault(FaultKind) { return std::nullopt; }
inline std::optional<PeerFault> injected_peer_fault() { return std::nullopt; }
#endif

}  // namespace kestrane::platform::detail

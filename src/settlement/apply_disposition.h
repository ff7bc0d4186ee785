#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "localstate/data_roots.h"
#include "util/json_value.h"
#include "util/result.h"

namespace kestrane::settlement {

// The longest envelope argument: 8,192 bytes as hex.
inline constexpr std::size_t kMaxDispositionHexChars = 16'384;

// What applying a disposition did. The journal is never modified and the PLC
// never asked, which the printed form states.
struct DispositionOutcome {
  std::string disposition_id;
  std::string operation_id;
  std::string device_id;
  std::string envelope_sha256;
  std::optional<std::string> fence_reason_retained;
  std::optional<std::string> journal_chain_head;
  // The registry held a pending write of the operation's journal, and it is gone now.
  bool cleared_pending_write = false;
  // An earlier run recorded this very disposition and stopped before the registry took it.
  bool resumed_after_interruption = false;
  std::uint64_t dispositions_ledger_seq = 0;
  // None when the registry could not be rebuilt for too many unresolved journals.
  std::optional<std::uint64_t> write_registry_seq;

  // The fifteen-member object the owner program prints.
  util::JsonValue to_value() const;
};

// Applies the fence disposition given as lower-case hex, at the system
// clock's time: verifies it against the installed policies and the native
// state, records it once in the dispositions log and removes the operation's
// pending write from the write registry. A run cut short after the
// disposition was recorded is completed by running the same envelope again.
util::Result<DispositionOutcome> apply_disposition(const localstate::LocalContext& context,
                                                   std::string_view envelope_hex);

// The same at `now_unix_ms`, the one time every step uses.
util::Result<DispositionOutcome> apply_disposition_at(const localstate::LocalContext& context,
                                                      std::string_view envelope_hex, std::int64_t now_unix_ms);

}  // namespace kestrane::settlement

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/observation.h"
#include "journal/step_request.h"
#include "profile/profile_pins.h"
#include "profile/step_grammar.h"
#include "util/bytes.h"

namespace kestrane::journal {

inline constexpr std::string_view kExchangeReceiptSchema = "kestrane-exchange-receipt/2";

// What the session puts into the receipt of each of its steps. Given as plain
// values so that a receipt can be built, and tested, before any session exists.
struct ReceiptSession {
  std::string journal_id;
  std::string binding_sha256;      // the journal's
  std::string site_policy_sha256;  // the binding's site policy digest
  // The compiled pin that the profile self-check holds the document's digest
  // against; never the digest computed at run time.
  std::string profile_sha256{profile::EXPECTED_PROFILE_SHA256};
  std::uint32_t process_id = 0;
  std::vector<std::uint64_t> quarantined_resource_ids;  // as they stand now, this step's included
};

// What the step execution knows of one step beyond its request and observation.
struct ReceiptStepFacts {
  std::optional<std::uint64_t> rx_len_profile_success;      // an exchange: its CheckedFrame's expected_rx_len
  std::optional<profile::GrammarCloseStatus> close_status;  // a close: the grammar's verdict when it began
  std::uint64_t before_us = 0;                              // from the session's start to the native action
  std::uint64_t after_us = 0;                               // ... to its end
  std::uint64_t budget_remaining_us = 0;                    // from now to the deadline; 0 outside the window
};

// The receipt of one executed step, open, exchange or close, clean or not: what
// the step was, what happened on the socket, how the time budget stood and
// under which binding, policy and profile it ran. Its bytes are the compact
// form of one object (keys in byte order; negative numbers are allowed, so not
// the canonical form), written straight into the buffer.
// `original_step_sha256` is the digest of the step's bytes as the journal took
// it when it admitted the step, so the receipt names the same digest.
util::Bytes build_exchange_receipt(const ReceiptSession& session, const StepRequest& request,
                                   std::string_view original_step_sha256, const exchange::Observation& observation,
                                   const ReceiptStepFacts& facts);

}  // namespace kestrane::journal

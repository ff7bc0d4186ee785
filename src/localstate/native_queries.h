#pragma once

#include <cstdint>
#include <string_view>

#include "localstate/native_logs.h"

// Queries over the records an open log holds: its current segment and the one
// before it, oldest first. Older records are not seen: with 1,000 records per
// segment that is at least the last 1,000 and at most the last 1,999. Nothing
// here touches a file or can fail; a record given out refers into the log.
namespace kestrane::localstate {

// Ledger entries held whose consumed_unix_ms is at or after `since_unix_ms`.
std::uint64_t count_in_ledger_window(const LedgerLog& ledger, std::uint64_t since_unix_ms);
// The newest consumption held, 0 when none is.
std::uint64_t max_ledger_consumed_unix_ms(const LedgerLog& ledger);
// The oldest entry held for the confirmation, or none.
const LedgerEntry* find_ledger_entry(const LedgerLog& ledger, std::string_view confirmation_id);

std::uint64_t max_disposition_consumed_unix_ms(const DispositionsLog& dispositions);
const DispositionEntry* find_disposition_by_id(const DispositionsLog& dispositions, std::string_view disposition_id);
const DispositionEntry* find_disposition_by_journal_dir(const DispositionsLog& dispositions,
                                                        std::string_view journal_dir);

}  // namespace kestrane::localstate

/*
 * Answers questions over the records a log holds by walking them with for_each_held or find_held.
 * Only held records count, and nothing is read from disk. Each function takes a log that is
 * already open and leaves it unchanged.
 */
#include "localstate/native_queries.h"

#include <algorithm>

#include "chained_log/segmented_queries.h"

namespace kestrane::localstate {
namespace {

template <typename T>
std::uint64_t max_consumed(const chained_log::SegmentedLog<T>& log) {
  // Starting at 0 means that an empty log gives 0, and so does a log whose records all stored 0.
  std::uint64_t newest = 0;
  chained_log::for_each_held(log, [&newest](const T& record) { newest = std::max(newest, record.consumed_unix_ms); });
  return newest;
}

}  // namespace

std::uint64_t count_in_ledger_window(const LedgerLog& ledger, std::uint64_t since_unix_ms) {
  std::uint64_t count = 0;
  chained_log::for_each_held(ledger, [&](const LedgerEntry& entry) {
    // The bound is inclusive: with since_unix_ms 1000, entries consumed at 1000 and 1500 count,
    // and one at 999 does not.
    if (entry.consumed_unix_ms >= since_unix_ms) ++count;
  });
  return count;
}

std::uint64_t max_ledger_consumed_unix_ms(const LedgerLog& ledger) { return max_consumed(ledger); }

const LedgerEntry* find_ledger_entry(const LedgerLog& ledger, std::string_view confirmation_id) {
  // Null when no held entry matches. An id recorded only in older segments is not found, even
  // though the log once held it.
  return chained_log::find_held(
      ledger, [confirmation_id](const LedgerEntry& entry) { return entry.confirmation_id == confirmation_id; });
}

std::uint64_t max_disposition_consumed_unix_ms(const DispositionsLog& dispositions) {
  return max_consumed(dispositions);
}

const DispositionEntry* find_disposition_by_id(const DispositionsLog& dispositions, std::string_view disposition_id) {
  return chained_log::find_held(
      dispositions, [disposition_id](const DispositionEntry& entry) { return entry.disposition_id == disposition_id; });
}

const DispositionEntry* find_disposition_by_journal_dir(const DispositionsLog& dispositions,
                                                        std::string_view journal_dir) {
  // Matches on the folder name exactly as stored in journal_dir, the same text journal_dir_path
  // joins below native\ops.
  return chained_log::find_held(
      dispositions, [journal_dir](const DispositionEntry& entry) { return entry.journal_dir == journal_dir; });
}

}  // namespace kestrane::localstate

#pragma once

#include <optional>
#include <string_view>

#include "chained_log/segmented_log.h"
#include "localstate/data_roots.h"
#include "localstate/native_records.h"
#include "localstate/write_registry_records.h"
#include "util/result.h"

// The segmented logs of `native`, each a folder named after its member with
// its own schema. Every open and create waits at most 250 ms for the log's
// lock file; an open log holds its files without sharing until it is
// dropped. Nothing here checks access control: the folder checks come first.
// A process that writes to the machine's state opens with
// TailPolicy::cut_unacknowledged, so that an append a killed process left
// unfinished does not stop the machine: the tail stays until the process goes
// on with the log (its next append cuts it, and a session's native state load
// cuts the ledger's and highwater's once its checks pass). One that reports
// opens with TailPolicy::refuse and changes nothing.
namespace kestrane::localstate {

inline constexpr std::string_view kLedgerSchema = "kestrane-consumed-confirmations/1";
inline constexpr std::string_view kHighwaterSchema = "kestrane-highwater/1";
inline constexpr std::string_view kTrustEventsSchema = "kestrane-trust-events/1";
inline constexpr std::string_view kDispositionsSchema = "kestrane-consumed-dispositions/1";
inline constexpr std::string_view kWriteRegistrySchema = "kestrane-write-registry/1";

using LedgerLog = chained_log::SegmentedLog<LedgerEntry>;
using HighwaterLog = chained_log::SegmentedLog<HighwaterRecord>;
using TrustEventsLog = chained_log::SegmentedLog<TrustEvent>;
using DispositionsLog = chained_log::SegmentedLog<DispositionEntry>;
using WriteRegistryLog = chained_log::SegmentedLog<RegistryRecord>;

util::Result<LedgerLog> open_native_ledger(const DataRoots& roots, chained_log::TailPolicy tail);
util::Result<HighwaterLog> open_native_highwater(const DataRoots& roots, chained_log::TailPolicy tail);

// In place, on the machine's first run; the folder must not exist.
util::Result<LedgerLog> create_native_ledger(const DataRoots& roots);
util::Result<HighwaterLog> create_native_highwater(const DataRoots& roots);

// None, and no error, when the log's folder is absent.
util::Result<std::optional<TrustEventsLog>> open_native_trust_events_if_present(const DataRoots& roots,
                                                                                chained_log::TailPolicy tail);
util::Result<std::optional<DispositionsLog>> open_native_dispositions_if_present(const DataRoots& roots,
                                                                                 chained_log::TailPolicy tail);

// Opened when present (past an unacknowledged tail, which the next append
// cuts: whoever may create a log writes to it), else created empty through a
// staging folder, so that no other process ever sees it half made.
util::Result<TrustEventsLog> open_or_create_native_trust_events(const DataRoots& roots);
util::Result<DispositionsLog> open_or_create_native_dispositions(const DataRoots& roots);

// The write registry as it stands, without creating or rebuilding anything.
util::Result<WriteRegistryLog> open_native_write_registry(const DataRoots& roots, chained_log::TailPolicy tail);
// Builds the registry holding `first` under a staging folder and renames it
// into place; a registry that another process put there first is opened
// instead, without `first`.
util::Result<WriteRegistryLog> create_native_write_registry(const DataRoots& roots, RegistryRecord first);

}  // namespace kestrane::localstate

// Each log type is instantiated once, in native_logs.cpp, rather than in every
// file that opens or appends to it.
namespace kestrane::chained_log {
extern template class ChainedLog<localstate::LedgerEntry, SegmentMeta>;
extern template class ChainedLog<localstate::HighwaterRecord, SegmentMeta>;
extern template class ChainedLog<localstate::TrustEvent, SegmentMeta>;
extern template class ChainedLog<localstate::DispositionEntry, SegmentMeta>;
extern template class ChainedLog<localstate::RegistryRecord, SegmentMeta>;
extern template class SegmentedLog<localstate::LedgerEntry>;
extern template class SegmentedLog<localstate::HighwaterRecord>;
extern template class SegmentedLog<localstate::TrustEvent>;
extern template class SegmentedLog<localstate::DispositionEntry>;
extern template class SegmentedLog<localstate::RegistryRecord>;
}  // namespace kestrane::chained_log

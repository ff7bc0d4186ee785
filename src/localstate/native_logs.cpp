/*
 * Opens and creates the segmented logs under `native`, each at its member's path and with its own
 * schema. The ledger and highwater logs are opened or created directly. The trust events and
 * dispositions logs are either opened only when their folder exists, or opened or created. The
 * write registry is opened, or built around a first record. The explicit instantiations at the end
 * pair with the extern declarations in the header.
 */
#include "localstate/native_logs.h"

#include <utility>

#include "chained_log/directory_probe.h"
#include "chained_log/log_lock.h"

namespace kestrane::localstate {
namespace {

// Every direct open shares this path rule and the common lock timeout; `tail` decides at open time
// how an unacknowledged tail is treated.
template <typename T>
util::Result<chained_log::SegmentedLog<T>> open_member(const DataRoots& roots, std::string_view member,
                                                       std::string_view schema, chained_log::TailPolicy tail) {
  return chained_log::SegmentedLog<T>::open(native_member_path(roots, member), schema, chained_log::kLogLockTimeout,
                                            tail);
}

template <typename T>
util::Result<chained_log::SegmentedLog<T>> create_member(const DataRoots& roots, std::string_view member,
                                                         std::string_view schema) {
  return chained_log::SegmentedLog<T>::create(native_member_path(roots, member), schema, chained_log::kLogLockTimeout);
}

template <typename T>
util::Result<std::optional<chained_log::SegmentedLog<T>>> open_member_if_present(const DataRoots& roots,
                                                                                 std::string_view member,
                                                                                 std::string_view schema,
                                                                                 chained_log::TailPolicy tail) {
  // The folder is probed first, so that an absent log gives an empty optional instead of an open
  // error. A probe failure is returned as an error, not read as absence.
  const auto presence = chained_log::probe_log_directory(native_member_path(roots, member));
  if (!presence) return presence.error();
  // Absent is the only case that gives none; every other presence goes on to the open, and its
  // error is returned as is.
  if (*presence == chained_log::DirectoryPresence::absent) return std::optional<chained_log::SegmentedLog<T>>();
  auto opened = open_member<T>(roots, member, schema, tail);
  if (!opened) return opened.error();
  return std::optional<chained_log::SegmentedLog<T>>(std::move(*opened));
}

}  // namespace

util::Result<LedgerLog> open_native_ledger(const DataRoots& roots, chained_log::TailPolicy tail) {
  return open_member<LedgerEntry>(roots, kLedgerMember, kLedgerSchema, tail);
}

util::Result<HighwaterLog> open_native_highwater(const DataRoots& roots, chained_log::TailPolicy tail) {
  return open_member<HighwaterRecord>(roots, kHighwaterMember, kHighwaterSchema, tail);
}

util::Result<LedgerLog> create_native_ledger(const DataRoots& roots) {
  return create_member<LedgerEntry>(roots, kLedgerMember, kLedgerSchema);
}

util::Result<HighwaterLog> create_native_highwater(const DataRoots& roots) {
  return create_member<HighwaterRecord>(roots, kHighwaterMember, kHighwaterSchema);
}

util::Result<std::optional<TrustEventsLog>> open_native_trust_events_if_present(const DataRoots& roots,
                                                                                chained_log::TailPolicy tail) {
  return open_member_if_present<TrustEvent>(roots, kTrustEventsMember, kTrustEventsSchema, tail);
}

util::Result<std::optional<DispositionsLog>> open_native_dispositions_if_present(const DataRoots& roots,
                                                                                 chained_log::TailPolicy tail) {
  return open_member_if_present<DispositionEntry>(roots, kDispositionsMember, kDispositionsSchema, tail);
}

util::Result<TrustEventsLog> open_or_create_native_trust_events(const DataRoots& roots) {
  // Here the `native` folder and the member name are passed separately, so open_or_create builds
  // the path and its staging folder itself, without native_member_path.
  return TrustEventsLog::open_or_create(roots.native, kTrustEventsMember, kTrustEventsSchema);
}

util::Result<DispositionsLog> open_or_create_native_dispositions(const DataRoots& roots) {
  return DispositionsLog::open_or_create(roots.native, kDispositionsMember, kDispositionsSchema);
}

util::Result<WriteRegistryLog> open_native_write_registry(const DataRoots& roots, chained_log::TailPolicy tail) {
  return open_member<RegistryRecord>(roots, kWriteRegistryMember, kWriteRegistrySchema, tail);
}

util::Result<WriteRegistryLog> create_native_write_registry(const DataRoots& roots, RegistryRecord first) {
  // This does not go through create_member: the full path and `first` are handed to
  // create_atomically, and no lock timeout is passed here.
  return WriteRegistryLog::create_atomically(native_member_path(roots, kWriteRegistryMember), kWriteRegistrySchema,
                                             std::move(first));
}

}  // namespace kestrane::localstate

namespace kestrane::chained_log {
// Each specialization is compiled only here. A new record type needs a line both here and in the
// header's extern list.
template class ChainedLog<localstate::LedgerEntry, SegmentMeta>;
template class ChainedLog<localstate::HighwaterRecord, SegmentMeta>;
template class ChainedLog<localstate::TrustEvent, SegmentMeta>;
template class ChainedLog<localstate::DispositionEntry, SegmentMeta>;
template class ChainedLog<localstate::RegistryRecord, SegmentMeta>;
template class SegmentedLog<localstate::LedgerEntry>;
template class SegmentedLog<localstate::HighwaterRecord>;
template class SegmentedLog<localstate::TrustEvent>;
template class SegmentedLog<localstate::DispositionEntry>;
template class SegmentedLog<localstate::RegistryRecord>;
}  // namespace kestrane::chained_log

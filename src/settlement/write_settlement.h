#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "localstate/data_roots.h"
#include "localstate/native_logs.h"
#include "localstate/write_registry_records.h"
#include "profile/session_binding.h"
#include "util/result.h"

// Registering and settling writes in the write registry. The rule they keep:
// while any journal other than the current one holds a pending write, no
// further write may start on any endpoint of the machine. Each operation
// holds the registry from its open to its return, so what it reads of the
// pending list and what it appends are one step across processes.
namespace kestrane::settlement {

// Appends a record of `kind` whose pending list is the current one without
// the entries of `journal_dir`, the others in their order; appended even when
// the journal had none. Errors of the append pass unchanged.
util::Result<void> append_registry_record(localstate::WriteRegistryLog& registry, std::string_view journal_dir,
                                          localstate::RegistryKind kind, std::optional<std::string> disposition_id,
                                          std::int64_t now_unix_ms);

// Settles, with a "dispositioned" record each, the pending writes whose
// journal folder a recorded fence disposition already names, unless the entry
// names another operation, device or site than the disposition. Records
// appended before a failure stay: each is a whole snapshot.
util::Result<void> settle_interrupted_dispositions(const localstate::DataRoots& roots,
                                                   localstate::WriteRegistryLog& registry, std::int64_t now_unix_ms);

// Registers the write of the current step of the operation `binding`
// describes, before the step's intent is journaled: a "write_may" record
// whose list holds this journal's entry (added when it has none). Refused
// with "NATIVE_UNRESOLVED_WRITE_FENCE", appending nothing, while another
// journal has a pending write; every other failure is
// "WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT".
util::Result<void> record_write_may(const localstate::LocalContext& local, const profile::SessionBinding& binding,
                                    const std::string& binding_sha256, const std::string& journal_id,
                                    std::int64_t now_unix_ms);

// Marks the operation's journal clean after its confirmed close: a "clean"
// record without its entries. Errors of the registry pass unchanged.
util::Result<void> record_clean(const localstate::LocalContext& local, std::string_view operation_id,
                                std::int64_t now_unix_ms);

}  // namespace kestrane::settlement

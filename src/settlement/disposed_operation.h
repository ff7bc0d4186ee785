#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "localstate/data_roots.h"
#include "localstate/write_registry_records.h"
#include "platform/file.h"
#include "util/result.h"

namespace kestrane::settlement {

// What the dispositions log records of the operation a disposition clears,
// and that operation's endpoint lock, held: no session can start on the
// endpoint while the holder records the disposition.
struct DisposedOperation {
  std::string operation_id;
  std::string device_id;
  std::string site_id;
  std::optional<std::string> journal_id;
  std::optional<std::string> binding_sha256;
  // The digest the journal's next record would name as its predecessor.
  std::optional<std::string> journal_chain_head;
  std::optional<std::string> fence_reason;
  platform::FileHandle endpoint_lock;
};

// Evaluates the operation whose journal folder is native\ops\`journal_dir`,
// with the registry's pending write for it (none when the registry has none
// or, `registry_available` false, could not be opened). Refuses while a
// session may work on it: its endpoint lock or journal is held elsewhere
// ("DISPOSITION_OPERATION_LIVE"); and when it cannot be identified
// ("DISPOSITION_OPERATION_UNKNOWN_TO_NATIVE", "DISPOSITION_JOURNAL_UNREADABLE",
// "DISPOSITION_BINDING_UNKNOWN") or has nothing to clear
// ("DISPOSITION_NOTHING_TO_CLEAR"); a lock probe's own code is returned
// without its OS number. The journal is read a second time under the endpoint
// lock and must bind the same session both times. Writes nothing but a
// missing endpoint lock file.
util::Result<DisposedOperation> evaluate_disposed_operation(const localstate::DataRoots& roots,
                                                            std::string_view journal_dir,
                                                            const std::optional<localstate::PendingWrite>& pending,
                                                            bool registry_available);

}  // namespace kestrane::settlement

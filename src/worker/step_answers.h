#pragma once

#include "journal/journal.h"
#include "util/json_value.h"
#include "util/result.h"
#include "worker/loop_session.h"

// The result documents of the two step methods, chosen by what the session or
// its journal reports. The session's status is taken after the method's own
// work, so the caller takes it only once that work is done.
namespace kestrane::worker {

// "execute_step": every outcome has a document, an unresolved one included
// (the session's code, with its evidence of an uncommitted receipt).
util::JsonValue execute_result(const ExecuteOutcome& outcome, const LoopSession& session);

// "query_exact": a document for what the journal holds of the step; a requery
// that fails has none, and its code is answered as an error line.
util::Result<util::JsonValue> query_result(const journal::RequeryOutcome& outcome, util::JsonValue owner);

}  // namespace kestrane::worker

#pragma once

// The "result" objects of the protocol's five methods, one builder per
// outcome. The session's and the journal's values come in as they will be
// printed: `owner` is the session's status object taken after the method's own
// work, `rejection` a rejected step's record, `cleanup` a local cleanup result.
// Every document is a JSON object, so its keys print in byte order.

#include <optional>
#include <string_view>

#include "util/bytes.h"
#include "util/json_value.h"

namespace kestrane::worker {

// "open_owner": the handle of the new session and its journal's binding digest.
util::JsonValue open_result(std::string_view handle, std::string_view binding_sha256, util::JsonValue owner);

// "execute_step" and "query_exact": the step's receipt is committed.
util::JsonValue receipt_result(util::ByteView receipt, util::JsonValue owner);

// "execute_step" and "query_exact": the step was rejected without effect.
util::JsonValue rejected_result(util::JsonValue rejection, util::JsonValue owner);

// "execute_step": a close step after the session's own cleanup or fence had
// closed the socket; the cleanup receipt's bytes, when there are any.
util::JsonValue already_closed_result(const std::optional<util::Bytes>& cleanup_receipt, util::JsonValue owner);

// "execute_step": any other outcome, which the session reports as a code, with
// the evidence of a receipt that was built but not committed, if any.
util::JsonValue unresolved_result(std::string_view error_code, util::JsonValue owner,
                                  std::optional<util::JsonValue> uncommitted_evidence);

// "query_exact": what the journal holds of a step short of a receipt or a rejection.
enum class JournalStepState { may_unknown, intent_only, absent };
util::JsonValue journal_state_result(JournalStepState state, util::JsonValue owner);

// "cleanup_local".
util::JsonValue cleanup_result(util::JsonValue cleanup, util::JsonValue owner);

// "shutdown_owner": the cleanup made for it, or none when no session was open.
util::JsonValue shutdown_result(std::optional<util::JsonValue> cleanup);

}  // namespace kestrane::worker

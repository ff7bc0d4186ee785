// Steps that admission or the gate refused, and the answer to a close that
// comes after execution has ended.

#include "owner/owner_session.h"

namespace kestrane::owner {

util::Result<StepOutcome> OwnerSession::reject_step(const journal::StepRequest& request, util::ByteView step_bytes,
                                                    util::Code code, bool fence) {
  const std::optional<exchange::CloseFacts> closed = fence ? close_owned_socket() : std::nullopt;
  auto rejected = journal_.record_policy_reject(request.io_id, request.sequence, step_bytes, code.text(), fence);
  // The close is on record whatever became of the reject event.
  if (closed) record_local_close(*closed, code.text());
  if (!rejected) return util::code_only(rejected.error());
  return StepOutcome{StepOutcome::Rejected{std::move(*rejected)}};
}

std::optional<util::Bytes> OwnerSession::stored_cleanup_receipt() const {
  if (cleanup_record_bytes_) return cleanup_record_bytes_;
  return journal_.state().local_cleanup_receipt();
}

}  // namespace kestrane::owner

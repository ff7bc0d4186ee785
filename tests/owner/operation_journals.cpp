#include "operation_journals.h"

#include <string>

#include "util/hex.h"

namespace kestrane::owner::testing {
namespace {

// The steps of one operation, journaled until `stop_after` of the last one.
bool journal_step(journal::Journal& journal, const journal::StepRequest& request, Reached stop_after) {
  const util::Bytes bytes = journal::serialize_step_request_bytes(request);
  if (!journal.admit_step(*journal::ParsedStep::read(bytes))) return false;
  if (stop_after == Reached::open_intent) return false;
  if (!journal.record_may(request.io_id)) return false;
  if (stop_after == Reached::open_may) return false;
  if (!journal.record_observation(request.io_id, clean_observation(request.action))) return false;
  if (stop_after == Reached::open_observed) return false;
  const std::string receipt = R"({"receipt_of":")" + request.io_id + R"("})";
  return journal.commit_receipt(request.io_id, util::as_bytes(receipt)).ok();
}

}  // namespace

journal::StepRequest bare_step(const profile::SessionBinding& binding, std::uint64_t sequence,
                               journal::StepAction action) {
  journal::StepRequest request;
  request.binding_sha256 = profile::binding_sha256(binding);
  request.operation_id = binding.operation_id;
  request.epoch = binding.epoch;
  request.sequence = sequence;
  request.io_id = "io-" + std::to_string(sequence);
  request.action = action;
  return request;
}

exchange::Observation clean_observation(journal::StepAction action) {
  exchange::Observation observation;
  if (action == journal::StepAction::open) observation.opened = true;
  if (action == journal::StepAction::close) {
    observation.closed = true;
    observation.close = exchange::CloseFacts{true, 0, std::nullopt, true, 0, 412};
  }
  observation.outcome_known = true;
  return observation;
}

void write_operation(std::string_view dir, std::string_view journal_id, const profile::SessionBinding& binding,
                     Reached reached) {
  auto journal = journal::Journal::create(dir, std::string(journal_id), binding, profile::binding_sha256(binding));
  if (!journal || reached == Reached::initialized) return;
  const Reached open_stop = reached == Reached::closed ? Reached::opened : reached;
  if (!journal_step(*journal, bare_step(binding, 1, journal::StepAction::open), open_stop)) return;
  if (reached == Reached::closed) {
    (void)journal_step(*journal, bare_step(binding, 2, journal::StepAction::close), Reached::closed);
  }
}

}  // namespace kestrane::owner::testing

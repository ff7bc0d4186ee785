/*
 * Writes an operation's journal step by step, as an owner process would, so that it can stop
 * anywhere a dead process could. write_operation creates the journal and, unless asked to stop at
 * initialization, drives the open step, and for a closed operation the close step, through
 * journal_step. journal_step admits the step and then records its may event, its observation and
 * its receipt in that order. It returns false at the requested stop or at the first call that
 * fails.
 */
#include "operation_journals.h"

#include <string>

#include "support/machines/journal_steps.h"

namespace kestrane::owner::testing {
namespace {

// The steps of one operation, journaled until `stop_after` of the last one.
bool journal_step(journal::Journal& journal, const journal::StepRequest& request, Reached stop_after) {
  const util::Bytes bytes = journal::serialize_step_request_bytes(request);
  // The step is admitted as parsed from its serialized bytes, just as an incoming step would be.
  if (!journal.admit_step(*journal::ParsedStep::read(bytes))) return false;
  if (stop_after == Reached::open_intent) return false;
  if (!journal.record_may(request.io_id)) return false;
  if (stop_after == Reached::open_may) return false;
  if (!journal.record_observation(request.io_id, test_support::clean_observation(request))) return false;
  if (stop_after == Reached::open_observed) return false;
  return journal.commit_receipt(request.io_id, test_support::receipt_of(request)).ok();
}

}  // namespace

void write_operation(std::string_view dir, std::string_view journal_id, const profile::SessionBinding& binding,
                     Reached reached) {
  auto journal = journal::Journal::create(dir, std::string(journal_id), binding, profile::binding_sha256(binding));
  if (!journal || reached == Reached::initialized) return;
  // For a closed operation the open step must run all the way through (opened) before the close
  // step starts.
  const Reached open_stop = reached == Reached::closed ? Reached::opened : reached;
  if (!journal_step(*journal, test_support::open_step(binding, 1), open_stop)) return;
  if (reached == Reached::closed) {
    (void)journal_step(*journal, test_support::close_step(binding, 2), Reached::closed);
  }
}

}  // namespace kestrane::owner::testing

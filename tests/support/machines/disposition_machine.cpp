/*
 * Sets up a data root for disposition tests: the installed trust chain is replaced with one whose
 * single policy carries the disposition authority keys, a first native load makes the logs, and
 * leave_write registers a write through the settlement code before writing the operation's
 * journal. The free functions start from a default DispositionIssue and set only the fields that a
 * test varies.
 */
#include "support/machines/disposition_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settlement/write_settlement.h"
#include "support/result_code.h"
#include "support/signers/confirmation_fixtures.h"
#include "support/signers/trust_signer.h"

namespace kestrane::test_support {
namespace {

// A one-line chain whose only policy takes the disposition keys as its operation authority keys.
std::string trust_chain_with_disposition_key() {
  std::vector<trust::PolicyPayload> policies = chain_policies(1);
  policies[0].operation_authority_keys = disposition_authority_keys();
  return trust_chain_text(policies);
}

}  // namespace

DispositionMachine::DispositionMachine(std::int64_t now_unix_ms) : now_unix_ms_(now_unix_ms) {
  root_.install_trust_chain(trust_chain_with_disposition_key());
  // The result is dropped: the load runs to create the native logs, and a failure aborts.
  root_.native_state(now_unix_ms_);
}

DispositionMachine DispositionMachine::put_back(std::int64_t now_unix_ms) {
  return {DataRoot::put_back(), now_unix_ms};
}

void DispositionMachine::leave_write(const FixtureOperation& operation, JournalShape shape) const {
  const profile::SessionBinding binding = operation.binding();
  const auto registered = settlement::record_write_may(context(), binding, profile::binding_sha256(binding),
                                                       std::string(kFixtureJournalId), now_unix_ms_);
  // ASSERT_TRUE returns from this function on failure, so no journal is written for a write that
  // was not registered.
  ASSERT_TRUE(registered) << code_of(registered);
  write_operation_journal(context(), operation, shape);
}

DispositionIssue disposition_for(std::string_view operation_id, std::string_view disposition_id) {
  DispositionIssue issue;
  issue.payload.operation_id = std::string(operation_id);
  issue.payload.disposition_id = std::string(disposition_id);
  return issue;
}

DispositionIssue disposition_issued_around(std::int64_t now_unix_ms) {
  DispositionIssue issue;
  // Whole seconds, truncated: at now_unix_ms = 1,000,500, issued is 940 and expires is 1240.
  const std::int64_t issued = now_unix_ms / 1000 - 60;
  issue.payload.issued_utc = utc_text(issued);
  issue.payload.expires_utc = utc_text(issued + 300);
  return issue;
}

}  // namespace kestrane::test_support

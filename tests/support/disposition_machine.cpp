/*
 * Prepares a test machine for dispositions. The constructor installs a one-policy trust chain
 * whose operation authority keys are the disposition authority keys, then sets up the native
 * state. leave_write registers an operation's write and then writes its journal in the given
 * shape. disposition_for builds an issue that carries only the two ids.
 */
#include "disposition_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confirmation_fixtures.h"
#include "result_code.h"
#include "settlement/write_settlement.h"
#include "trust_signer.h"

namespace kestrane::test_support {
namespace {

std::string trust_chain_with_disposition_key() {
  std::vector<trust::PolicyPayload> policies = chain_policies(1);
  policies[0].operation_authority_keys = disposition_authority_keys();
  return trust_chain_text(policies);
}

}  // namespace

DispositionMachine::DispositionMachine() {
  root_.install_trust_chain(trust_chain_with_disposition_key());
  root_.native_state();
}

void DispositionMachine::leave_write(const FixtureOperation& operation, JournalShape shape) const {
  const profile::SessionBinding binding = operation.binding();
  // Registration comes before the journal, and a failed registration stops the test before any
  // journal is written.
  const auto registered = settlement::record_write_may(context(), binding, profile::binding_sha256(binding),
                                                       std::string(kFixtureJournalId), kTestNowMs);
  ASSERT_TRUE(registered) << code_of(registered);
  write_operation_journal(context(), operation, shape);
}

DispositionIssue disposition_for(std::string_view operation_id, std::string_view disposition_id) {
  DispositionIssue issue;
  issue.payload.operation_id = std::string(operation_id);
  issue.payload.disposition_id = std::string(disposition_id);
  return issue;
}

}  // namespace kestrane::test_support

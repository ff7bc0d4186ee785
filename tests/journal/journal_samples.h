#pragma once

// Steps, observations and events of one operation bound to the fixture write
// manifest, for the tests of the journal's rules and operations.

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/observation.h"
#include "journal/events.h"
#include "journal/journal_state.h"
#include "journal/step_request.h"
#include "profile/session_binding.h"
#include "support/machines/journal_steps.h"
#include "util/bytes.h"

namespace kestrane::journal::testing {

const profile::SessionBinding& sample_binding();  // the fixture single-write manifest
const std::string& sample_binding_sha256();
BindingIdentity sample_identity();
JournalState fresh_state();

// Steps of the sample operation; io ids are "io-<sequence>" unless given.
StepRequest open_request(std::uint64_t sequence);
StepRequest read_request(std::uint64_t sequence);
StepRequest write_request(std::uint64_t sequence);
StepRequest close_request(std::uint64_t sequence);
util::Bytes bytes_of(const StepRequest& request);

using test_support::clean_observation;
using test_support::receipt_of;
using test_support::unknown_observation;

Event intent_of(const StepRequest& request);
Event may_of(const StepRequest& request);
Event observation_of(const StepRequest& request, exchange::Observation observation);
Event clean_observation_of(const StepRequest& request);
Event receipt_event_of(const StepRequest& request);
Event fence_of(std::string reason);
Event policy_reject_of(std::string io_id, std::uint64_t sequence, std::string code, bool fenced);
Event local_cleanup_of(bool closed, std::optional<std::int32_t> native_error);
Event local_cleanup_receipt_of(std::string receipt_hex);

// Intent, may, clean observation and receipt of one step.
std::vector<Event> complete_step(const StepRequest& request);
std::vector<Event> joined(std::vector<std::vector<Event>> parts);

}  // namespace kestrane::journal::testing

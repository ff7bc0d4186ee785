/*
 * Builds and reads fake PLC scripts. The setters grow the optional connection and request lists on
 * demand, filling gaps with default plans and faults, and the lookups treat anything missing as no
 * fault. read_fake_plc_script parses the JSON and adds the checks the record type cannot express.
 */
#include "support/fake_plc/fake_plc_script.h"

#include "util/text_forms.h"

namespace kestrane::test_support {
namespace {

FakePlcConnectionPlan& plan_of(FakePlcScript& script, std::size_t connection) {
  if (!script.connections) script.connections.emplace();
  auto& plans = *script.connections;
  // Example: setting connection 1 on an empty script makes two plans, the first left at its
  // defaults.
  if (plans.size() <= connection) plans.resize(connection + 1);
  return plans[connection];
}

const FakePlcConnectionPlan* find_plan(const FakePlcScript& script, std::size_t connection) {
  // Null when there is no list or the index is past it; callers read that as no fault.
  if (!script.connections || script.connections->size() <= connection) return nullptr;
  return &(*script.connections)[connection];
}

}  // namespace

void set_request_fault(FakePlcScript& script, std::size_t connection, std::size_t request, FakePlcFault fault) {
  auto& plan = plan_of(script, connection);
  if (!plan.requests) plan.requests.emplace();
  auto& requests = *plan.requests;
  // Requests before the index get a default FakePlcFault, none, so they are answered.
  if (requests.size() <= request) requests.resize(request + 1);
  requests[request] = fault;
}

void set_accept_fault(FakePlcScript& script, std::size_t connection, AcceptFault fault) {
  plan_of(script, connection).on_accept = fault;
}

AcceptFault accept_fault_of(const FakePlcScript& script, std::size_t connection) {
  const auto* plan = find_plan(script, connection);
  return plan != nullptr ? plan->on_accept.value_or(AcceptFault::none) : AcceptFault::none;
}

FakePlcFault request_fault_of(const FakePlcScript& script, std::size_t connection, std::size_t request) {
  const auto* plan = find_plan(script, connection);
  // A missing plan, list or entry gives the default fault, none.
  if (plan == nullptr || !plan->requests || plan->requests->size() <= request) return {};
  return (*plan->requests)[request];
}

util::Result<FakePlcScript, std::string> read_fake_plc_script(util::ByteView text) {
  auto script = util::from_json_bytes<FakePlcScript>(text);
  if (!script) return std::string("the script is not a fake PLC script record");
  // The address may be left out; one that is given must parse as dotted IPv4.
  if (script->address && !util::parse_ipv4_dotted(*script->address)) {
    return std::string("the script's address is not an IPv4 address");
  }
  // Memory may be left out; if given, it must hold exactly kFakePlcDWords words, so a d of [1,2]
  // is refused.
  if (script->memory && script->memory->d.size() != kFakePlcDWords) {
    return std::string("the script's memory must hold exactly three D words");
  }
  return std::move(*script);
}

}  // namespace kestrane::test_support

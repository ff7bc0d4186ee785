// Every step of a new open that can refuse, against real installed state:
// the code it gives and what it leaves in the native folder.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chained_log/segmented_queries.h"
#include "journal/journal.h"
#include "localstate/native_logs.h"
#include "localstate/native_records.h"
#include "localstate/write_registry.h"
#include "owner/endpoint_lock.h"
#include "owner/profile_self_check.h"
#include "platform/clock.h"
#include "platform/test_hooks.h"
#include "settlement/write_settlement.h"
#include "support/machines/drive_files.h"
#include "support/machines/owner_fixture.h"
#include "support/result_code.h"
#include "support/signers/confirmation_fixtures.h"
#include "support/signers/manifest_fixtures.h"
#include "support/signers/site_fixtures.h"

namespace kestrane::owner::testing {
namespace {

using profile::SessionBinding;
using test_support::code_of;
using test_support::DataRoot;
using test_support::journal_events;
using test_support::kTestNowMs;
using test_support::OwnerTest;
using test_support::paths_added;
using test_support::Tree;
using test_support::with_operation;

// What a refused open leaves in the native folder besides what its setup made.
enum class Leaves {
  nothing,
  refusal_journal,  // the operation's journal holding one fence event naming the code
  trust_event,      // a rejected trust update, and nothing else
};

// Something a case's setup holds until the open has answered.
using Held = std::shared_ptr<void>;

struct RefusalCase {
  std::string name;
  std::function<SessionBinding()> binding;
  std::function<Held(const DataRoot&, const SessionBinding&)> setup;
  std::string code;
  Leaves leaves;
};

Held nothing_held(const DataRoot&, const SessionBinding&) { return nullptr; }

SessionBinding read_manifest_with(const std::function<void(SessionBinding&)>& edit) {
  SessionBinding binding = test_support::valid_read_manifest();
  edit(binding);
  return binding;
}

// A write manifest whose confirmation names another target: D0 = 101, inside
// the profile's limits but outside the site's allowlist.
SessionBinding write_manifest_outside_allowlist() {
  SessionBinding binding = test_support::valid_write_manifest();
  trust::WriteConfirmationRecord record = test_support::valid_confirmation_record();
  record.kind = "write_word_D";
  record.device = "D";
  record.index = 0;
  record.value = 101;
  binding.write_confirmation = test_support::confirmation_ref(record);
  return binding;
}

Held consume_fixture_confirmation(const DataRoot& root, const SessionBinding& binding) {
  localstate::NativeState native = root.native_state();
  localstate::LedgerEntry entry = test_support::ledger_entry(1, kTestNowMs);
  entry.confirmation_id = binding.write_confirmation->confirmation_id;
  EXPECT_TRUE(native.ledger.append(entry));
  EXPECT_TRUE(localstate::append_highwater_for_ledger(native, kTestNowMs));
  return nullptr;
}

Held hold_endpoint_lock(const DataRoot& root, const SessionBinding& binding) {
  auto lock = lock_endpoint(root.context(), binding);
  EXPECT_TRUE(lock) << code_of(lock);
  return lock ? std::make_shared<platform::FileHandle>(std::move(*lock)) : nullptr;
}

// The lock file's name taken by a folder: the lock cannot be opened at all.
Held folder_in_place_of_lock(const DataRoot& root, const SessionBinding& binding) {
  const std::string path = root.context().native + "\\endpoints\\" + binding.endpoint.ipv4 + "_" +
                           std::to_string(binding.endpoint.port) + ".lock";
  test_support::take_away(path);
  test_support::make_folder(path);
  return nullptr;
}

// A write of an earlier operation on this machine, registered and never
// settled: its journal was never made.
Held earlier_write_unresolved(const DataRoot& root, const SessionBinding& binding) {
  const SessionBinding earlier = with_operation(binding, "op-earlier");
  EXPECT_TRUE(settlement::record_write_may(root.context(), earlier, profile::binding_sha256(earlier),
                                           std::string(32, 'a'), kTestNowMs - 1000));
  return nullptr;
}

// The registry held open past the open's wait for it, as a process stuck
// while holding it would.
Held hold_write_registry(const DataRoot& root, const SessionBinding&) {
  auto registry = localstate::open_write_registry(root.context(), kTestNowMs);
  EXPECT_TRUE(registry) << code_of(registry);
  return registry ? std::make_shared<localstate::WriteRegistryLog>(std::move(*registry)) : nullptr;
}

// The installed trust chain goes back from two lines to the first after the
// highwater recorded the second; `hold_trust_events` keeps the trust events
// log from being written.
Held roll_trust_back(const DataRoot& root, bool hold_trust_events) {
  std::vector<trust::PolicyPayload> policies = test_support::chain_policies(2);
  policies[0] = test_support::confirmation_policy_payload();
  test_support::relink(policies);
  root.install_trust_chain(test_support::trust_chain_text(policies));
  (void)root.native_state();
  root.install_trust_chain(test_support::trust_chain_text({policies[0]}));
  if (!hold_trust_events) return nullptr;
  auto events = localstate::open_or_create_native_trust_events(root.context());
  EXPECT_TRUE(events) << code_of(events);
  return events ? std::make_shared<localstate::TrustEventsLog>(std::move(*events)) : nullptr;
}

std::vector<RefusalCase> refusal_cases() {
  const auto read = [] { return test_support::valid_read_manifest(); };
  const auto write = [] { return test_support::valid_write_manifest(); };
  return {
      {"ProfileSelfCheck", read,
       [](const DataRoot&, const SessionBinding&) -> Held {
         test_hooks::alter_built_profile_digest(std::string(64, '0'));
         return nullptr;
       },
       "PROFILE_SELF_CHECK_FAILED", Leaves::nothing},
      {"SitePolicyRevisionNotInstalled",
       [] { return read_manifest_with([](SessionBinding& b) { b.site_policy.revision = 2; }); }, nothing_held,
       "MANIFEST_LOCAL_STATE_MISMATCH", Leaves::refusal_journal},
      {"TrustPolicyDigestNotInstalled",
       [] { return read_manifest_with([](SessionBinding& b) { b.trust_policy.sha256 = std::string(64, 'e'); }); },
       nothing_held, "MANIFEST_LOCAL_STATE_MISMATCH", Leaves::refusal_journal},
      {"SiteNotLocal", [] { return read_manifest_with([](SessionBinding& b) { b.site_id = "plant-8"; }); },
       nothing_held, "MANIFEST_SITE_NOT_LOCAL_SITE", Leaves::refusal_journal},
      {"EndpointOutsideSiteRules",
       [] { return read_manifest_with([](SessionBinding& b) { b.endpoint.ipv4 = "10.30.0.5"; }); }, nothing_held,
       "ENDPOINT_NOT_IN_SITE_POLICY", Leaves::refusal_journal},
      {"EndpointNotPrivate",
       [] { return read_manifest_with([](SessionBinding& b) { b.endpoint.ipv4 = "127.0.0.1"; }); }, nothing_held,
       "ENDPOINT_NOT_IN_SITE_POLICY", Leaves::refusal_journal},
      {"EndpointLockedElsewhere", read, hold_endpoint_lock, "ENDPOINT_LOCKED", Leaves::refusal_journal},
      {"EndpointLockUnopenable", read, folder_in_place_of_lock, "LOCK_FILE_OPEN_FAILED", Leaves::nothing},
      {"ConfirmationAlreadyConsumed", write, consume_fixture_confirmation, "CONFIRMATION_ALREADY_CONSUMED",
       Leaves::refusal_journal},
      {"ClockBehindHighwater", write,
       [](const DataRoot& root, const SessionBinding&) -> Held {
         root.consume(1, 1, kTestNowMs, kTestNowMs + 65'001);  // recorded 65,001 ms ahead of the open
         return nullptr;
       },
       "NATIVE_CLOCK_BEHIND_HIGHWATER", Leaves::refusal_journal},
      {"ConfirmationExpired", write,
       [](const DataRoot&, const SessionBinding&) -> Held {
         platform::test_hooks::place_system_time(kTestNowMs + 60'000);
         return nullptr;
       },
       "CONFIRMATION_EXPIRED_OR_NOT_YET_VALID", Leaves::refusal_journal},
      {"WriteTargetNotInAllowlist", write_manifest_outside_allowlist, nothing_held,
       "WRITE_TARGET_NOT_IN_SITE_ALLOWLIST", Leaves::refusal_journal},
      {"HourlyWriteLimit", write,
       [](const DataRoot& root, const SessionBinding&) -> Held {
         root.consume(1, 60, kTestNowMs - 3'600'000);
         return nullptr;
       },
       "WRITE_RATE_LIMIT", Leaves::refusal_journal},
      {"UnresolvedWriteElsewhere", write, earlier_write_unresolved, "NATIVE_UNRESOLVED_WRITE_FENCE",
       Leaves::refusal_journal},
      {"WriteRegistryHeldElsewhere", write, hold_write_registry, "WRITE_REGISTRY_UNAVAILABLE_NO_EFFECT",
       Leaves::refusal_journal},
      {"SiteRolledBackRecordsNoTrustEvent", read,
       [](const DataRoot& root, const SessionBinding&) -> Held {
         root.install_site(test_support::site_files(2));
         (void)root.native_state();
         root.install_site(test_support::site_files(1));
         return nullptr;
       },
       "SITE_POLICY_ROLLBACK", Leaves::nothing},
      {"TrustRolledBackAndRecorded", read,
       [](const DataRoot& root, const SessionBinding&) { return roll_trust_back(root, false); },
       "TRUST_POLICY_ROLLBACK", Leaves::trust_event},
      {"TrustRolledBackNotRecorded", read,
       [](const DataRoot& root, const SessionBinding&) { return roll_trust_back(root, true); },
       "TRUST_UPDATE_REJECTED_NOT_RECORDED", Leaves::nothing},
  };
}

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

class OpenRefusal : public OwnerTest, public ::testing::WithParamInterface<RefusalCase> {};

void expect_refusal_journal(std::string_view dir, const SessionBinding& binding, std::string_view code) {
  const auto init = journal::read_journal_init(dir);
  ASSERT_TRUE(init);
  EXPECT_EQ(init->meta.binding, binding);
  EXPECT_EQ(init->meta.binding_sha256, profile::binding_sha256(binding));
  const std::vector<journal::Event> events = journal_events(dir);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events.front(), journal::Event{journal::Event::Fence{std::string(code)}});
}

TEST_P(OpenRefusal, RefusesWithItsCodeAndLeavesWhatItsStepLeaves) {
  const RefusalCase& refusal = GetParam();
  const SessionBinding binding = refusal.binding();
  make_endpoint_lock_file(test_support::valid_read_manifest());
  const Held held = refusal.setup(root(), binding);
  const Tree before = native_tree();

  const auto opened = open(binding);
  EXPECT_EQ(code_of(opened), refusal.code);
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().os_error);

  const std::string ops_name = "ops/" + journal_dir(binding).substr(journal_dir(binding).size() - 32);
  Tree after = native_tree();
  if (refusal.leaves == Leaves::trust_event) {
    std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("trust_events"); });
    const auto events = localstate::open_native_trust_events_if_present(context(), chained_log::TailPolicy::refuse);
    ASSERT_TRUE(events && *events);
    const localstate::TrustEvent* last = chained_log::last_record(**events);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->code, refusal.code);
    EXPECT_EQ(last->updates_sha256, "absent");
  }
  const std::vector<std::string> added = paths_added(before, after);
  if (refusal.leaves == Leaves::refusal_journal) {
    EXPECT_EQ(added, (std::vector<std::string>{ops_name, ops_name + "/events.log", ops_name + "/head-anchors.log",
                                               ops_name + "/initialization.json", ops_name + "/owner.lock"}));
    expect_refusal_journal(journal_dir(binding), binding, refusal.code);
  } else {
    EXPECT_EQ(added, std::vector<std::string>());
  }
  if (refusal.name != "EndpointLockedElsewhere" && refusal.name != "EndpointLockUnopenable") {
    EXPECT_TRUE(lock_endpoint(context(), binding)) << "a refused open holds no lock";
  }
}

std::string name_of_refusalcase(const ::testing::TestParamInfo<RefusalCase>& entry) { return entry.param.name; }

INSTANTIATE_TEST_SUITE_P(EachStep, OpenRefusal, ::testing::ValuesIn(refusal_cases()), name_of_refusalcase);

}  // namespace
}  // namespace kestrane::owner::testing

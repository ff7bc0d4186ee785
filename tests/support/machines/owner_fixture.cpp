/*
 * Sets up owner sessions for tests: a data root on the private drives with an installed trust
 * chain and loaded native state, with wall time and the monotonic clock held by test hooks. SetUp
 * places the hooks before the data root exists, and TearDown releases them only after the fake PLC
 * and the data root are gone. A fake PLC starts on the first connect_to_plc and serves later
 * connects and end_seen_by_plc; open and recover pass each binding's own digest.
 */
#include "support/machines/owner_fixture.h"

#include <gtest/gtest.h>

#include "chained_log/chained_log.h"
#include "exchange/plc_socket.h"
#include "journal/bounds.h"
#include "journal/directory_records.h"
#include "localstate/native_names.h"
#include "owner/endpoint_lock.h"
#include "owner/profile_self_check.h"
#include "platform/clock.h"
#include "platform/test_hooks.h"
#include "support/result_code.h"
#include "support/signers/confirmation_fixtures.h"
#include "util/path_text.h"
#include "util/text_forms.h"

namespace kestrane::test_support {

namespace hooks = platform::test_hooks;

// Taken by value, so the caller's binding keeps its id.
profile::SessionBinding with_operation(profile::SessionBinding binding, std::string operation_id) {
  binding.operation_id = std::move(operation_id);
  return binding;
}

std::vector<journal::Event> journal_events(std::string_view dir) {
  // Opens with the journal's own schema, capacity and may-marker test; a refused open fails the
  // test and yields no events.
  const auto opened = chained_log::open_journal_log<journal::Event, journal::JournalMeta>(
      dir, journal::kJournalSchema, journal::kJournalRecordCapacity, journal::is_may_marker_member);
  EXPECT_TRUE(opened) << code_of(opened);
  if (!opened) return {};
  return opened->log.records();
}

localstate::LocalContext adopt_fixture_data_root() {
  localstate::LocalContext context{localstate::data_roots(), std::string(kTestUserSid)};
  // The data root's first root, site and trust folders, then the site and trust files, get site
  // security again, and native its own.
  for (const std::string& folder : {context.roots.front(), context.site, context.trust}) {
    set_site_security(folder);
  }
  set_site_security(util::join_path(context.site, localstate::kSitePolicyFile));
  set_site_security(util::join_path(context.site, localstate::kSiteAuditFile));
  set_site_security(util::join_path(context.trust, localstate::kTrustChainFile));
  set_native_security(context.native);
  return context;
}

void OwnerTest::SetUp() {
  PrivateDrivesTest::SetUp();
  // Both clocks are placed before the data root is built.
  hooks::place_system_time(kTestNowMs);
  hooks::drive_clock(kSessionClockStart);
  root_ = std::make_unique<DataRoot>();
  // The trust chain holds the one confirmation policy payload; native state is then loaded once
  // and its value dropped.
  root_->install_trust_chain(trust_chain_text({confirmation_policy_payload()}));
  (void)root_->native_state();
}

void OwnerTest::TearDown() {
  // Undoes SetUp in reverse, and clears any built profile digest override so it cannot reach the
  // next test.
  if (plc_) plc_->stop();
  root_.reset();
  owner::test_hooks::alter_built_profile_digest(std::nullopt);
  hooks::release_clock();
  hooks::release_system_time();
  PrivateDrivesTest::TearDown();
}

std::string OwnerTest::journal_dir(const profile::SessionBinding& binding) const {
  return localstate::operation_journal_dir(context(), binding.operation_id);
}

void OwnerTest::make_endpoint_lock_file(const profile::SessionBinding& binding) const {
  const auto lock = owner::lock_endpoint(context(), binding);
  ASSERT_TRUE(lock) << code_of(lock);
}

platform::Socket OwnerTest::connect_to_plc() {
  // The fake starts on first use with an empty script and stays up for later connects.
  if (!plc_) {
    auto started = FakePlc::start({});
    if (!started) {
      ADD_FAILURE() << started.error();
      return {};
    }
    plc_ = std::move(*started);
  }
  auto outcome = exchange::connect_plc(*util::parse_ipv4_dotted(plc_->address()), plc_->port(), kPeerPatience);
  auto* connected = std::get_if<exchange::Connected>(&outcome);
  // Any outcome other than Connected fails the test and returns a default socket.
  if (connected == nullptr) {
    ADD_FAILURE() << "the fake PLC did not take the connection";
    return {};
  }
  return std::move(connected->socket);
}

std::optional<ConnectionEnd> OwnerTest::end_seen_by_plc() const {
  // Waits until the first connection has an end recorded; later connections are never reported.
  plc_->wait_until([](const FakePlcRecord& record) {
    return !record.connections.empty() && record.connections.front().end.has_value();
  });
  const auto record = plc_->record();
  if (record.connections.empty()) return std::nullopt;
  return record.connections.front().end;
}

util::Result<owner::OwnerSession> OwnerTest::open(const profile::SessionBinding& binding) const {
  return owner::OwnerSession::open_new(context(), binding, profile::binding_sha256(binding));
}

util::Result<owner::OwnerSession> OwnerTest::recover(const profile::SessionBinding& binding) const {
  return owner::OwnerSession::recover_existing(context(), binding, profile::binding_sha256(binding));
}

}  // namespace kestrane::test_support

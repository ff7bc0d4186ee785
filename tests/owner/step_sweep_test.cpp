// The write step of an operation with each platform call failed in turn, each
// write torn, and the power cut at each call that changes the disk. Whatever
// failed, the PLC saw the write at most once; a write that reached it is on
// record with its may; a step reported complete is on disk; and the step sent
// again never reaches the PLC a second time.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "journal/journal.h"
#include "platform/clock.h"
#include "platform/windows_numbers.h"
#include "support/machines/data_root.h"
#include "support/machines/plc_operation.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"
#include "support/signers/confirmation_fixtures.h"
#include "support/sweeps/crash_sweep.h"
#include "support/sweeps/fault_sweep.h"
#include "support/sweeps/saved_drive.h"
#include "support/sweeps/sweep_parts.h"

namespace kestrane::owner::testing {
namespace {

using platform::FaultKind;
using test_support::code_of;
using test_support::completed;
using test_support::cpu_frame;
using test_support::FaultPoint;
using test_support::initial_frame;
using test_support::install_plc_site;
using test_support::kSessionClockStart;
using test_support::plc_write_binding;
using test_support::rejected;
using test_support::start_fake_plc;
using test_support::StepWriter;
using test_support::write_frames_seen;
using test_support::write_m5_frame;

constexpr std::size_t kKeptBytes[] = {0, 4, 40};
constexpr FaultKind kSweptKinds[] = {FaultKind::open,  FaultKind::create, FaultKind::create_lock, FaultKind::read,
                                     FaultKind::write, FaultKind::seek,   FaultKind::flush,       FaultKind::file_info};
// The write step's io_id: after open, initial and cpu.
constexpr std::string_view kWriteIo = "io-4";

// Each run opens a session and writes through it: the sweeps run in parts, side by side.
class WriteStepSweep : public test_support::SweepPartTest<> {
 protected:
  void SetUp() override {
    platform::test_hooks::place_system_time(test_support::kTestNowMs);
    platform::test_hooks::drive_clock(kSessionClockStart);
    auto started = start_fake_plc({});
    ASSERT_TRUE(started) << started.error();
    plc_ = std::move(*started);
  }
  void TearDown() override {
    plc_->stop();
    platform::test_hooks::release_clock();
    platform::test_hooks::release_system_time();
  }

  // A fresh machine on this run's drives, and a write operation up to its write.
  void prepare() {
    root_.emplace(machine_.put_in_place());
    const profile::SessionBinding binding =
        plc_write_binding(site_policy_sha256_, std::string(test_support::kFixtureOperation),
                          std::string(test_support::kFixtureConfirmationId));
    auto session = OwnerSession::open_new(root_->context(), binding, profile::binding_sha256(binding));
    ASSERT_TRUE(session) << code_of(session);
    session_.emplace(std::move(*session));
    StepWriter steps(binding);
    completed(session_->execute_step(steps.open()));
    completed(session_->execute_step(steps.exchange(initial_frame())));
    completed(session_->execute_step(steps.exchange(cpu_frame())));
    write_ = steps.exchange(write_m5_frame(1));
    dir_ = session_->journal().dir();
    writes_before_ = write_frames_seen(*plc_);
  }

  // "completed", "rejected <code>", or the failure's code.
  void run_write() {
    const auto outcome = session_->execute_step(write_);
    if (!outcome) {
      outcome_ = code_of(outcome);
    } else if (const auto* refused = std::get_if<StepOutcome::Rejected>(&outcome->value)) {
      outcome_ = "rejected " + refused->entry.code;
    } else {
      outcome_ = std::holds_alternative<StepOutcome::Completed>(outcome->value) ? "completed" : "cleanup receipt";
    }
  }

  std::size_t sent() const { return write_frames_seen(*plc_) - writes_before_; }

  // What a reopened journal shows of the write: refused to open, absent,
  // admitted without may, with may, complete.
  enum class OnDisk { refused, absent, intent, may, complete };
  OnDisk on_disk() const {
    const auto reopened = journal::Journal::reopen(dir_);
    if (!reopened) return OnDisk::refused;
    const journal::StepEntry* step = reopened->state().find_step(kWriteIo);
    if (step == nullptr) return OnDisk::absent;
    if (step->complete()) return OnDisk::complete;
    return step->may ? OnDisk::may : OnDisk::intent;
  }

  std::unique_ptr<test_support::FakePlc> plc_;
  // The machine every run starts from, built once: its policies and the
  // first load of its native state cost more than the step swept, and each
  // run changes only its own copy.
  std::string site_policy_sha256_;
  const test_support::SavedDataRoot machine_{[this](const test_support::DataRoot& root) {
    root.install_trust_chain(test_support::trust_chain_text({test_support::confirmation_policy_payload()}));
    (void)root.native_state();
    site_policy_sha256_ = install_plc_site(root);
  }};
  std::optional<test_support::DataRoot> root_;
  std::optional<OwnerSession> session_;
  util::Bytes write_;
  std::string dir_;
  std::string outcome_;
  std::size_t writes_before_ = 0;
};

TEST_P(WriteStepSweep, EveryFailureIsReportedAndTheWriteNeverReachesThePlcTwice) {
  const test_support::FaultScenario scenario{
      [this] { prepare(); }, [this] { run_write(); },
      [this](const FaultPoint* point) {
        if (point == nullptr) {
          EXPECT_EQ(outcome_, "completed");
        }
        EXPECT_LE(sent(), 1U);
        const journal::StepEntry* step = session_->journal().state().find_step(kWriteIo);
        if (outcome_ == "completed") {
          EXPECT_EQ(sent(), 1U);
        } else if (sent() == 1) {
          ASSERT_NE(step, nullptr);
          EXPECT_TRUE(step->may) << "the PLC was reached before the may was durable";
        }
        // Sent again, the step is answered from the journal or refused.
        const std::size_t before_again = sent();
        (void)session_->execute_step(write_);
        EXPECT_EQ(sent(), before_again);
        drop_owner_session(std::move(*session_));
        session_.reset();
        if (outcome_ == "completed") {
          EXPECT_EQ(on_disk(), OnDisk::complete);
        }
        root_.reset();
      }};
  const std::size_t runs =
      test_support::sweep_failing_calls(scenario, kSweptKinds, platform::win_error::io_device, 1, share()) +
      test_support::sweep_torn_writes(scenario, kKeptBytes, platform::win_error::disk_full, share());
  EXPECT_GT(runs, 30U);
}

TEST_P(WriteStepSweep, APowerCutAtAnyPointLeavesAWriteThatReachedThePlcOnRecord) {
  const test_support::CrashScenario scenario{
      [this] { prepare(); },
      [this] {
        run_write();
        drop_owner_session(std::move(*session_));
        session_.reset();
      },
      [this](const test_support::CrashPoint& point) {
        EXPECT_LE(sent(), 1U);
        const OnDisk found = on_disk();
        if (sent() == 1) {
          EXPECT_TRUE(found == OnDisk::refused || found == OnDisk::may || found == OnDisk::complete)
              << test_support::describe(point);
        }
        if (outcome_ == "completed" && found != OnDisk::refused) {
          EXPECT_EQ(found, OnDisk::complete) << test_support::describe(point);
        }
        root_.reset();
      }};
  EXPECT_GT(
      test_support::sweep_power_cuts(scenario, test_support::durable_call_kinds, platform::crash_model::every_power_cut,
                                     platform::win_error::io_device, share()),
      30U);
}

INSTANTIATE_TEST_SUITE_P(Parts, WriteStepSweep, test_support::sweep_parts(3), test_support::part_name);

}  // namespace
}  // namespace kestrane::owner::testing

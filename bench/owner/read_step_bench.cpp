// The cost of one journaled read step of an owner session against the fake
// PLC, against the raw work it cannot avoid: as many flushed writes as the
// step made, of the same bytes in all, and the same request and response over
// a bare connection to the same fake. Both sides are timed in the same run and
// their ratio reported. Target: within 1.25x, on the build's own drive.
//
// A session opens only against the fixture world (test hooks, the fixture
// trust root, a private C:), and the fake PLC listens on a private address, so
// the program first enters a network namespace of its own, as the PLC tests do.

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <variant>

#include "platform/fault_injection.h"
#include "profile/step_grammar.h"
#include "support/fake_plc/private_network.h"
#include "support/fake_plc/raw_plc_client.h"
#include "support/machines/plc_operation.h"
#include "support/raw_files.h"
#include "support/side_by_side.h"

namespace kestrane::owner::testing {
namespace {

using platform::FaultKind;
namespace faults = platform::faults;
using test_support::kPlcPort;
using test_support::PlcOperationTest;
using test_support::read_d_frame;
using test_support::StepWriter;
using test_support::tree_of;
using test_support::with_operation;

// Reads one operation may make; the session is closed and a new one opened
// after them, outside the timing.
constexpr std::uint8_t kReadsPerSession = profile::kMaxReadsPerOperation;

[[noreturn]] void stop(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void stop_on_fixture_failure(const std::string& where) {
  if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) stop("fixture failed: " + where);
}

// The fixture world of the PLC tests, laid out afresh for each run of the
// benchmark.
class World : public PlcOperationTest {
 public:
  World() {
    SetUp();
    start_plc();
    stop_on_fixture_failure("setting up");
  }
  ~World() override { TearDown(); }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  using PlcOperationTest::Running;

  void TestBody() override {}

  // A session for a new read operation, run up to its first read.
  Running next_session() {
    ++operations_;
    Running running = running_after_cpu(with_operation(read_binding(), "op-bench-" + std::to_string(operations_)));
    stop_on_fixture_failure("opening a session");
    return running;
  }

  std::string journal_dir_of(const OwnerSession& session) const { return session.journal().dir(); }

 private:
  int operations_ = 0;
};

void run_step(OwnerSession& session, const util::Bytes& step) {
  const util::Result<StepOutcome> outcome = session.execute_step(step);
  if (!outcome || !std::holds_alternative<StepOutcome::Completed>(outcome->value)) stop("a read step did not complete");
}

void finish(OwnerSession session, StepWriter& steps) {
  run_step(session, steps.close());
  drop_owner_session(std::move(session));
}

std::uint64_t bytes_below(const std::string& dir) {
  std::uint64_t total = 0;
  for (const auto& [path, content] : tree_of(dir)) total += content == "<dir>" ? 0 : content.size();
  return total;
}

// What the raw side writes for each flush the step made: the bytes of a whole
// journaled read operation, shared evenly over its flushes.
std::size_t bytes_per_flush(World& world) {
  auto [session, steps] = world.next_session();
  const std::string dir = world.journal_dir_of(session);
  const std::uint64_t flushes_before = faults::calls(FaultKind::flush);
  const std::uint64_t bytes_before = bytes_below(dir);
  for (std::uint8_t read = 1; read <= kReadsPerSession; ++read) run_step(session, steps.exchange(read_d_frame(read)));
  const std::uint64_t flushes = faults::calls(FaultKind::flush) - flushes_before;
  const std::uint64_t bytes = bytes_below(dir) - bytes_before;
  finish(std::move(session), steps);
  if (flushes == 0) stop("a read step flushed nothing");
  return static_cast<std::size_t>(bytes / flushes);
}

void round_trip(test_support::RawPlcClient& client, const test_support::FakeRequest& frame) {
  if (!client.send(test_support::build_request(frame))) stop("the fake PLC went away");
  const std::size_t length = test_support::success_response_length(frame);
  if (client.receive(length, std::chrono::seconds(2)).bytes.size() != length) stop("no whole response");
}

// Journaled read steps timed against their raw work, in a world whose
// drives live under `host_folder`.
bench::SideBySide run_read_steps(benchmark::State& state, const char* host_folder) {
  if (::setenv("TMPDIR", host_folder, 1) != 0) stop(std::string("cannot use ") + host_folder);
  World world;
  const util::Bytes flushed(bytes_per_flush(world), '7');
  auto client = test_support::RawPlcClient::connect(test_support::kPlcAddress, kPlcPort, std::chrono::seconds(2));
  if (!client) stop("cannot connect to the fake PLC");
  // On the C: of this run's world: each run of the benchmark lays out its own.
  const platform::FileHandle raw_file = bench::new_plain_file("C:\\raw-" + bench::random_id());

  bench::SideBySide timing;
  std::uint64_t all_flushes = 0;
  std::optional<World::Running> running;
  std::uint8_t reads = 0;
  for (auto _ : state) {
    if (reads == kReadsPerSession) {
      finish(std::move(running->session), running->steps);
      running.reset();
    }
    if (!running) {
      running.emplace(world.next_session());
      reads = 0;
    }
    const test_support::FakeRequest frame = read_d_frame(++reads);
    const util::Bytes step = running->steps.exchange(frame);
    const std::uint64_t flushes_before = faults::calls(FaultKind::flush);
    std::uint64_t flushes = 0;
    timing.time(
        state,
        [&] {
          run_step(running->session, step);
          flushes = faults::calls(FaultKind::flush) - flushes_before;
        },
        [&] {
          for (std::uint64_t i = 0; i < flushes; ++i) bench::append_flushed(raw_file, flushed);
          round_trip(*client, frame);
        });
    all_flushes += flushes;
  }
  if (running) finish(std::move(running->session), running->steps);
  timing.report(state, "session", static_cast<double>(all_flushes));
  state.counters["flushes"] = static_cast<double>(all_flushes) / static_cast<double>(state.iterations());
  return timing;
}

// On the build's own drive.
void BM_JournaledReadStepAgainstRawWork(benchmark::State& state) { run_read_steps(state, KESTRANE_BENCH_HOST_FOLDER); }
BENCHMARK(BM_JournaledReadStepAgainstRawWork)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The step's own work: where flushes cost next to nothing (a memory file
// system), what the step takes beyond the same flushes and round trip.
// Target: at most 100 microseconds.
void BM_ReadStepOwnWork(benchmark::State& state) {
  const bench::SideBySide timing = run_read_steps(state, "/dev/shm");
  state.counters["own_us"] = timing.own_us(state);
}
BENCHMARK(BM_ReadStepOwnWork)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::owner::testing

int main(int argc, char** argv) {
  namespace support = kestrane::test_support;
  benchmark::Initialize(&argc, argv);
  if (const auto reason = support::enter_private_network()) {
    const bool fail = support::missing_network_verdict(std::getenv("CI")) == support::MissingNetwork::fail;
    std::cout << (fail ? "FAILED" : "SKIPPED") << ": this benchmark needs a private network namespace: " << *reason
              << std::endl;
    return fail ? EXIT_FAILURE : EXIT_SUCCESS;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}

#include "worker/stdout_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/standard_output.h"
#include "platform/windows_numbers.h"
#include "scripted_deadline.h"
#include "support/result_code.h"

namespace kestrane::worker {
namespace {

using namespace std::chrono_literals;
using platform::FaultKind;
using platform::test_hooks::StandardOutputPipe;
namespace faults = platform::faults;
namespace clock_hooks = platform::test_hooks;

constexpr auto kWriterStart = 1h;

// A line of `size` bytes: letters, then a line feed.
util::Bytes line_of(std::size_t size) {
  util::Bytes line(size, static_cast<std::uint8_t>('a'));
  for (std::size_t i = 0; i < size; ++i) line[i] = static_cast<std::uint8_t>('a' + i % 26);
  line.back() = '\n';
  return line;
}

// Far longer than the test pipe holds: its write stays stuck until the pipe is read.
util::Bytes stuck_line() { return line_of(kMaxResponseLineBytes); }

std::size_t stdout_writes() { return faults::calls(FaultKind::stdout_write); }

// Sets its flag as the thread that made it ends: a thread's thread-local
// objects are destroyed as it ends, before a join of it returns. It ends
// slowly, so that whoever does not wait for it looks long before.
struct ThreadEndWitness {
  explicit ThreadEndWitness(std::shared_ptr<std::atomic<bool>> flag) : ended(std::move(flag)) {}
  ThreadEndWitness(const ThreadEndWitness&) = delete;
  ThreadEndWitness& operator=(const ThreadEndWitness&) = delete;
  ~ThreadEndWitness() {
    std::this_thread::sleep_for(20ms);
    *ended = true;
  }
  std::shared_ptr<std::atomic<bool>> ended;
};

// The flag a witness made by the writer thread at its first write sets as
// that thread ends.
std::shared_ptr<std::atomic<bool>> witness_writer_thread_end() {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  faults::before_call(FaultKind::stdout_write, 1, [ended] { thread_local const ThreadEndWitness witness(ended); });
  return ended;
}

class StdoutWriterThreads : public ::testing::Test {
 protected:
  void SetUp() override { faults::reset(); }
  void TearDown() override {
    clock_hooks::release_clock();
    faults::reset();
  }
};

TEST_F(StdoutWriterThreads, DeliversEachLineWholeAndInOrder) {
  StandardOutputPipe out;
  const std::vector<util::Bytes> lines = {line_of(1), line_of(100), line_of(kMaxResponseLineBytes), line_of(2)};
  util::Bytes expected;
  for (const auto& line : lines) expected.insert(expected.end(), line.begin(), line.end());
  util::Bytes received;
  std::thread reader([&] { received = out.read(expected.size()); });
  {
    auto writer = spawn_stdout_writer();
    for (const auto& line : lines) EXPECT_EQ(test_support::code_of(deliver_line(writer, line)), "OK");
    EXPECT_FALSE(writer.failed());
  }
  reader.join();
  EXPECT_EQ(received, expected);
}

TEST_F(StdoutWriterThreads, ALineOfNoBytesOrTooManyFailsAtOnceAndSoDoesEveryLaterLine) {
  for (const std::size_t size : {std::size_t{0}, kMaxResponseLineBytes + 1}) {
    SCOPED_TRACE(size);
    StandardOutputPipe out;
    auto writer = spawn_stdout_writer();
    EXPECT_EQ(test_support::code_of(deliver_line(writer, util::Bytes(size, 'a'))), "STDOUT_DELIVERY_UNCERTAIN");
    EXPECT_TRUE(writer.failed());
    EXPECT_EQ(test_support::code_of(deliver_line(writer, line_of(10))), "STDOUT_DELIVERY_UNCERTAIN");
    EXPECT_EQ(stdout_writes(), 0u);  // nothing reached the writer thread
  }
}

TEST_F(StdoutWriterThreads, AClosedStandardOutputFailsTheFirstLineAndTheWriterEnds) {
  StandardOutputPipe out;
  out.close_reading_end();
  auto writer = spawn_stdout_writer();
  // The writer tried, was refused (the process lives on), and said so.
  EXPECT_EQ(test_support::code_of(deliver_line(writer, line_of(10))), "STDOUT_DELIVERY_UNCERTAIN");
  EXPECT_EQ(stdout_writes(), 1u);
  EXPECT_EQ(test_support::code_of(deliver_line(writer, line_of(10))), "STDOUT_DELIVERY_UNCERTAIN");
  EXPECT_EQ(stdout_writes(), 1u);
}

TEST_F(StdoutWriterThreads, AWriterWhoseThreadCannotStartHasFailedAlready) {
  StandardOutputPipe out;
  faults::fail_call(FaultKind::thread_start, 1, platform::win_error::not_enough_memory);
  auto writer = spawn_stdout_writer();
  EXPECT_TRUE(writer.failed());
  EXPECT_EQ(test_support::code_of(deliver_line(writer, line_of(10))), "STDOUT_DELIVERY_UNCERTAIN");
  EXPECT_EQ(stdout_writes(), 0u);
}

TEST_F(StdoutWriterThreads, ADeadlineTheClockCannotShowFailsTheDelivery) {
  StandardOutputPipe out;
  util::Bytes received;
  std::thread reader([&] { received = out.read(10); });
  auto writer = spawn_stdout_writer();
  clock_hooks::drive_clock(std::chrono::nanoseconds::max() - kDeliveryDeadline);
  EXPECT_EQ(test_support::code_of(deliver_line(writer, line_of(10))), "OK");  // the deadline is the clock's last tick
  reader.join();
  clock_hooks::drive_clock(std::chrono::nanoseconds::max() - kDeliveryDeadline + 1ns);
  EXPECT_EQ(test_support::code_of(deliver_line(writer, line_of(10))), "STDOUT_DELIVERY_UNCERTAIN");
  EXPECT_EQ(stdout_writes(), 1u);
}

// Whether its line was written or refused, a writer whose thread answered has
// ended that thread once the writer is dropped: no thread of it is left to
// run as the process exits.
TEST_F(StdoutWriterThreads, AWriterWhoseLinesWereAnsweredHasEndedItsThreadOnceDropped) {
  for (const bool read : {true, false}) {
    SCOPED_TRACE(read ? "the line written" : "the line refused by a closed output");
    faults::reset();
    StandardOutputPipe out;
    if (!read) out.close_reading_end();
    std::thread reader([&] {
      if (read) static_cast<void>(out.read(10));
    });
    const auto thread_ended = witness_writer_thread_end();
    {
      auto writer = spawn_stdout_writer();
      EXPECT_EQ(test_support::code_of(deliver_line(writer, line_of(10))), read ? "OK" : "STDOUT_DELIVERY_UNCERTAIN");
    }
    EXPECT_TRUE(*thread_ended) << "the writer thread outlived its writer";
    reader.join();
    EXPECT_EQ(stdout_writes(), 1u);
  }
}

TEST_F(StdoutWriterThreads, AStandardOutputNobodyReadsFailsTheLineAtItsDeadlineAndLaterLinesAtOnce) {
  StandardOutputPipe out;
  auto writer = spawn_stdout_writer();
  clock_hooks::drive_clock(kWriterStart);
  // The write takes the whole 6 s, and then stays stuck on the full pipe.
  faults::before_call(FaultKind::stdout_write, 1, [] { clock_hooks::advance_clock(kDeliveryDeadline); });
  EXPECT_EQ(test_support::code_of(deliver_line(writer, stuck_line())), "STDOUT_DELIVERY_UNCERTAIN");
  EXPECT_GE(platform::monotonic_now(), kWriterStart + kDeliveryDeadline);

  const auto before = platform::monotonic_now();
  EXPECT_EQ(test_support::code_of(deliver_line(writer, line_of(10))), "STDOUT_DELIVERY_UNCERTAIN");
  EXPECT_EQ(platform::monotonic_now(), before);  // no wait at all
  EXPECT_EQ(stdout_writes(), 1u);
  // Returns although the writer thread is still stuck in its write; the pipe's
  // end releases it.
  stop_stdout_writer(writer);
}

TEST_F(StdoutWriterThreads, AnAcknowledgementAtTheDeadlineFailsTheLine) {
  StandardOutputPipe out;
  util::Bytes received;
  std::thread reader([&] { received = out.read(10); });
  auto writer = spawn_stdout_writer();
  clock_hooks::drive_clock(kWriterStart);
  faults::before_call(FaultKind::stdout_write, 1, [] { clock_hooks::drive_clock(kWriterStart + kDeliveryDeadline); });
  EXPECT_EQ(test_support::code_of(deliver_line(writer, line_of(10))), "STDOUT_DELIVERY_UNCERTAIN");
  reader.join();
  EXPECT_EQ(received, line_of(10));  // written, yet too late to count
  EXPECT_TRUE(writer.failed());
}

TEST_F(StdoutWriterThreads, NobodyReadingWhileASessionRunsExpiresTheSessionOnTimeAndFailsAtSixSeconds) {
  StandardOutputPipe out;
  auto writer = spawn_stdout_writer();
  clock_hooks::drive_clock(kWriterStart);
  ScriptedDeadline session(kWriterStart, kWriterStart + 100ms);
  // The fence takes its time, which counts against the delivery's 6 s.
  session.on_fire = [] { clock_hooks::advance_clock(5900ms); };

  EXPECT_EQ(test_support::code_of(deliver_line_watching_session(writer, &session, stuck_line())),
            "STDOUT_DELIVERY_UNCERTAIN");
  // Watched before the wait and at every slice: 10 ms slices until the slice
  // that would cross into the reserve is cut to 5 ms, then 10 ms slices again
  // up to the delivery's deadline.
  const std::vector<std::chrono::nanoseconds> expected = {
      kWriterStart,          kWriterStart,          kWriterStart + 10ms,  kWriterStart + 20ms, kWriterStart + 30ms,
      kWriterStart + 40ms,   kWriterStart + 50ms,   kWriterStart + 60ms,  kWriterStart + 70ms, kWriterStart + 75ms,
      kWriterStart + 5985ms, kWriterStart + 5995ms, kWriterStart + 6000ms};
  EXPECT_EQ(session.watched_at, expected);
  EXPECT_EQ(session.fired_at, kWriterStart + 75ms);
  EXPECT_EQ(platform::monotonic_now(), kWriterStart + kDeliveryDeadline);
}

TEST_F(StdoutWriterThreads, ASessionWhoseDeadlineFallsDuringADeliveryExpiresAndTheLineStillArrives) {
  StandardOutputPipe out;
  const util::Bytes line = stuck_line();
  std::promise<void> fired;
  util::Bytes received;
  // The pipe is read only once the session has expired, so the line is still
  // on its way when the reserve begins.
  std::thread reader([&] {
    fired.get_future().wait();
    received = out.read(line.size());
  });
  auto writer = spawn_stdout_writer();
  clock_hooks::drive_clock(kWriterStart);
  ScriptedDeadline session(kWriterStart, kWriterStart + 100ms);
  session.on_fire = [&] { fired.set_value(); };

  EXPECT_EQ(test_support::code_of(deliver_line_watching_session(writer, &session, line)), "OK");
  reader.join();
  EXPECT_EQ(session.fired_at, kWriterStart + 75ms);
  EXPECT_EQ(received, line);
  EXPECT_FALSE(writer.failed());
}

}  // namespace
}  // namespace kestrane::worker

/*
 * Tests the standard input and output wrappers over pipes installed by test hooks, named thread
 * start, and timed condition waits under a clock the tests can drive. Tests reset fault plans
 * around their work. Planned failures are counted per fault kind from the last reset, so they do
 * not reach other tests.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/standard_input.h"
#include "platform/standard_output.h"
#include "platform/thread.h"
#include "platform/windows_numbers.h"

namespace kestrane::platform {
namespace {

using namespace std::chrono_literals;

template <typename T>
std::optional<std::uint32_t> stream_error_of(const util::Result<T>& result) {
  if (result) return std::nullopt;
  return result.error().os_error;
}

std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(StandardInput, CountsWaitingBytesAndEndsOnlyOnceTheyAreTaken) {
  faults::reset();
  test_hooks::StandardInputPipe pipe;
  const auto input = standard_input_byte_pipe();
  ASSERT_TRUE(input);
  EXPECT_EQ(standard_input_available(*input).value(), 0u);
  pipe.write(util::as_bytes("hello"));
  pipe.close_writing_end();
  // The writer has gone, yet what it wrote is still there to take.
  EXPECT_EQ(standard_input_available(*input).value(), 5u);
  std::array<std::uint8_t, 3> buffer{};
  ASSERT_EQ(read_standard_input(*input, buffer).value(), 3u);
  EXPECT_EQ(text_of(buffer), "hel");
  EXPECT_EQ(standard_input_available(*input).value(), 2u);
  ASSERT_EQ(read_standard_input(*input, buffer).value(), 2u);
  // Once the data is taken and the writer is gone, standard_input_available reports broken_pipe
  // while read_standard_input returns 0 bytes, so the two calls mark the end of input differently.
  EXPECT_EQ(stream_error_of(standard_input_available(*input)), win_error::broken_pipe);
  EXPECT_EQ(read_standard_input(*input, buffer).value(), 0u);

  faults::reset();
  // Peek and read are separate fault kinds, so each one's call 1 fails with its own error.
  faults::fail_call(FaultKind::stdin_peek, 1, win_error::access_denied);
  faults::fail_call(FaultKind::stdin_read, 1, win_error::io_device);
  EXPECT_EQ(stream_error_of(standard_input_available(*input)), win_error::access_denied);
  EXPECT_EQ(stream_error_of(read_standard_input(*input, buffer)), win_error::io_device);
  faults::reset();
}

TEST(StandardOutput, WritesWholeAndAReaderThatHasGoneFailsTheWriteNotTheProcess) {
  faults::reset();
  test_hooks::StandardOutputPipe pipe;
  EXPECT_TRUE(write_standard_output(util::as_bytes("one line\n")));
  EXPECT_EQ(text_of(pipe.read(9)), "one line\n");

  faults::reset();
  faults::fail_call(FaultKind::stdout_write, 2, win_error::disk_full);
  // Call 1 since the reset succeeds and call 2 fails, so only "a" reaches the pipe.
  EXPECT_TRUE(write_standard_output(util::as_bytes("a")));
  EXPECT_EQ(stream_error_of(write_standard_output(util::as_bytes("b"))), win_error::disk_full);
  EXPECT_EQ(text_of(pipe.read(1)), "a");  // the failed call wrote nothing

  pipe.close_reading_end();
  // With the reader closed the write returns no_data, and the test goes on running, so the process
  // was not ended.
  EXPECT_EQ(stream_error_of(write_standard_output(util::as_bytes("lost\n"))), win_error::no_data);
  faults::reset();
}

TEST(StartedThreads, RunTheirBodyUnderTheirNameOrNotAtAll) {
  faults::reset();
  std::string name;
  auto thread = start_thread("owned-fixture-stdout", [&] { std::ifstream("/proc/thread-self/comm") >> name; });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_EQ(name, "owned-fixture-s");  // Linux keeps 15 bytes

  bool ran = false;
  // The named thread above made call 1 since the reset, so the planned failure hits this second
  // start and its body never runs.
  faults::fail_call(FaultKind::thread_start, 2, win_error::not_enough_memory);
  const auto refused = start_thread("refused", [&] { ran = true; });
  EXPECT_EQ(stream_error_of(refused), win_error::not_enough_memory);
  EXPECT_FALSE(ran);
  faults::reset();
}

TEST(TimedWaitThreads, ADrivenClockMovesOnlyForAWaitThatEndsUnready) {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  test_hooks::drive_clock(1h);
  std::unique_lock lock(mutex);
  // The clock is driven from 1h, and this wait times out unready, so the clock moves by exactly
  // its 10 ms timeout.
  EXPECT_FALSE(wait_for_condition(changed, lock, 10ms, [&] { return ready; }));
  EXPECT_EQ(monotonic_now(), 1h + 10ms);

  // `lock` is held while the thread starts, so the thread can set ready only once
  // wait_for_condition releases the mutex.
  std::thread other([&] {
    std::lock_guard other_lock(mutex);
    ready = true;
    changed.notify_all();
  });
  // Real time for the other thread to act, however long; none on the clock.
  EXPECT_TRUE(wait_for_condition(changed, lock, 24h, [&] { return ready; }));
  EXPECT_EQ(monotonic_now(), 1h + 10ms);
  lock.unlock();
  other.join();
  test_hooks::release_clock();

  lock.lock();
  const auto start = monotonic_now();
  // After release_clock the wait takes real time, at least its 2 ms timeout.
  EXPECT_FALSE(wait_for_condition(changed, lock, 2ms, [] { return false; }));
  EXPECT_GE(monotonic_now() - start, 2ms);
}

}  // namespace
}  // namespace kestrane::platform

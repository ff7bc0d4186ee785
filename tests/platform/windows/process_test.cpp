#include "platform/process.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/account.h"
#include "platform/clock.h"
#include "platform/drive_path.h"
#include "platform/file.h"
#include "platform/known_folder.h"
#include "platform/program_path.h"
#include "platform/random.h"
#include "platform/thread.h"
#include "platform/windows_numbers.h"
#include "result_checks.h"
#include "under_wine.h"
#include "util/acl_codec.h"
#include "util/utf16.h"

namespace kestrane::platform {
namespace {

using testing::error_of;
using testing::value_of;

using namespace std::chrono_literals;

// The SID of a text Windows reads; no bytes (which no call takes) when it fails.
Sid sid_of(std::string_view text) {
  auto sid = sid_from_text(text);
  EXPECT_TRUE(sid) << text;
  return sid ? *sid : Sid{};
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

TEST(Sid, ConvertsTheTextsWindowsReads) {
  for (const char* text : {"S-1-5-32-544", "S-1-5-18", "S-1-1-0", "S-1-5-21-1-2-3-4294967295"}) {
    const auto sid = sid_from_text(text);
    ASSERT_TRUE(sid) << text;
    EXPECT_EQ(sid->binary, util::encode_sid(text)) << text;
  }
  for (const char* text : {"S-1", "X-1-5-18", "S-1-5-18 ", "S-1-5-x"}) {
    EXPECT_EQ(error_of(sid_from_text(text)), win_error::invalid_sid) << text;
  }
  // Windows would read the text only up to the zero.
  EXPECT_EQ(error_of(sid_from_text(std::string("S-1-5-18\0-7", 11))), win_error::invalid_sid);
  if (testing::under_wine()) GTEST_SKIP() << "wine converts a text with more sub-authorities than a SID holds";
  EXPECT_EQ(error_of(sid_from_text("S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16")), win_error::invalid_sid);
}

TEST(Token, MembershipOfGroupsTheProcessIsAndIsNotIn) {
  EXPECT_EQ(value_of(token_is_member(sid_of("S-1-1-0"))), true);
  EXPECT_EQ(value_of(token_is_member(sid_of("S-1-5-21-1-2-3-4242"))), false);
  // Bytes that do not hold the SID they announce are never handed to Windows.
  Sid cut = sid_of("S-1-5-32-544");
  cut.binary.pop_back();
  EXPECT_EQ(error_of(token_is_member(cut)), win_error::invalid_sid);
}

TEST(Token, ReportsElevationAsOneOrZero) {
  const auto token = open_process_token();
  ASSERT_TRUE(token);
  const auto elevation = token_elevation(*token);
  ASSERT_TRUE(elevation);
  EXPECT_LE(*elevation, 1u);
  EXPECT_EQ(error_of(token_elevation(ProcessToken())), win_error::invalid_handle);
  if (testing::under_wine()) GTEST_SKIP() << "wine has no real elevation: an elevated administrator is not shown";
  // An elevated token on Windows holds the administrators group enabled.
  if (*elevation == 1) {
    EXPECT_TRUE(value_of(token_is_member(sid_of("S-1-5-32-544"))));
  }
}

TEST(Account, SizesThenNamesOfWellKnownAccounts) {
  struct Case {
    const char* sid;
    std::uint32_t kind;
    std::u16string domain;
  };
  const Case cases[] = {{"S-1-5-32-544", sid_name_use::alias, u"BUILTIN"},
                        {"S-1-5-18", sid_name_use::well_known_group, u"NT AUTHORITY"}};
  for (const Case& c : cases) {
    const Sid sid = sid_of(c.sid);
    const AccountNameSizes sizes = account_name_sizes(sid);
    ASSERT_GT(sizes.name_units, 1u) << c.sid;
    EXPECT_EQ(sizes.domain_units, c.domain.size() + 1) << c.sid;
    const auto names = lookup_account(sid, sizes.name_units, sizes.domain_units);
    ASSERT_TRUE(names) << c.sid;
    EXPECT_EQ(names->kind, c.kind) << c.sid;
    EXPECT_EQ(names->name.size() + 1, sizes.name_units) << c.sid;
    EXPECT_EQ(names->domain, c.domain) << c.sid;
  }
  if (testing::under_wine()) GTEST_SKIP() << "wine fills a name buffer that has no room for its terminator";
  // One unit short of the terminator does not fit.
  const Sid administrators = sid_of("S-1-5-32-544");
  const AccountNameSizes sizes = account_name_sizes(administrators);
  EXPECT_EQ(error_of(lookup_account(administrators, sizes.name_units - 1, sizes.domain_units)),
            win_error::insufficient_buffer);
}

TEST(Account, NothingResolvesAnUnknownAccount) {
  const Sid unknown = sid_of("S-1-5-21-1-2-3-4242");
  const AccountNameSizes sizes = account_name_sizes(unknown);
  EXPECT_EQ(sizes.name_units, 0u);
  EXPECT_EQ(sizes.domain_units, 0u);
  EXPECT_EQ(error_of(lookup_account(unknown, 256, 256)), win_error::none_mapped);
}

TEST(KnownFolder, ReportsTheMachinesFoldersWithTheirTerminator) {
  struct Case {
    KnownFolder folder;
    std::string path;
  };
  for (const Case& c :
       {Case{KnownFolder::program_data, "c:\\programdata"}, Case{KnownFolder::program_files, "c:\\program files"}}) {
    const auto units = known_folder_units(c.folder, 32768);
    ASSERT_TRUE(units);
    ASSERT_FALSE(units->empty());
    EXPECT_EQ(units->back(), 0u);
    const auto text = util::utf8_from_utf16(std::span(units->data(), units->size() - 1));
    ASSERT_TRUE(text);
    EXPECT_EQ(lower_ascii(*text), c.path);
    // A bound below the path's length cuts it, terminator and all.
    const auto cut = known_folder_units(c.folder, 3);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, std::vector<std::uint16_t>(units->begin(), units->begin() + 3));
  }
}

TEST(ProgramPath, NamesThisProgramsOwnFile) {
  const auto path = program_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(parse_drive_path(*path)) << *path;
  EXPECT_TRUE(lower_ascii(*path).ends_with(".exe")) << *path;
  EXPECT_TRUE(open_file(*path, Access::read, Share::read | Share::write | Share::deletion, Disposition::open_existing,
                        OpenFlags::none))
      << *path;
}

TEST(Random, FillsEveryByteAndNeverRepeats) {
  std::array<std::uint8_t, 32> first{};
  std::array<std::uint8_t, 32> second{};
  ASSERT_TRUE(random_bytes(first));
  ASSERT_TRUE(random_bytes(second));
  EXPECT_NE(first, second);
  EXPECT_NE(first, decltype(first){});
  EXPECT_TRUE(random_bytes(std::span<std::uint8_t>()));
}

TEST(Clock, MonotonicClockCountsTheSleptTime) {
  const auto before = monotonic_now();
  sleep_for(30ms);
  const auto after = monotonic_now();
  EXPECT_GE(after - before, 30ms);
  EXPECT_LT(after - before, 30s);
}

// How soon after its end a sleep wakes (on the high-resolution timer, not the
// system's tick of about 15.6 ms) depends on how busy the machine is, so only
// the end is held here: a sleep shorter than the tick still lasts its time.
TEST(Clock, AShortSleepNeverEndsBeforeItsEnd) {
  for (int index = 0; index < 21; ++index) {
    const auto before = monotonic_now();
    sleep_for(2ms);
    EXPECT_GE(monotonic_now() - before, 2ms);
  }
}

// Waits shorter than the system's timer tick, as long, and longer: each ends
// unready only once its time has passed, holding the mutex again.
TEST(ConditionWait, EndsUnreadyOnceItsTimeHasPassed) {
  std::mutex mutex;
  std::condition_variable condition;
  std::unique_lock lock(mutex);
  for (const auto duration : {1ms, 10ms, 16ms, 40ms}) {
    const auto start = monotonic_now();
    EXPECT_FALSE(wait_for_condition(condition, lock, duration, [] { return false; })) << duration.count();
    EXPECT_GE(monotonic_now() - start, duration);
    EXPECT_TRUE(lock.owns_lock());
  }
}

// Notices that leave the state unready do not end the wait; the one that
// makes it ready does, long before the wait's own end.
TEST(ConditionWait, EndsOnceANoticeMakesItReady) {
  std::mutex mutex;
  std::condition_variable condition;
  int notices = 0;
  constexpr int kReadyAt = 20;
  std::thread notifier([&] {
    for (int notice = 1; notice <= kReadyAt; ++notice) {
      sleep_for(1ms);
      const std::lock_guard held(mutex);
      notices = notice;
      condition.notify_all();
    }
  });
  std::unique_lock lock(mutex);
  EXPECT_TRUE(wait_for_condition(condition, lock, 1h, [&] { return notices == kReadyAt; }));
  EXPECT_TRUE(lock.owns_lock());
  lock.unlock();
  notifier.join();
}

// Writes over the stack below its caller, where the frames of a wait that
// has returned lay, as the next calls of any thread do: a ring that reached
// such a frame would find no condition there.
[[gnu::noinline]] void write_over_the_stack() {
  std::array<volatile std::uint8_t, 16 * 1024> scratch{};
  for (auto& byte : scratch) byte = 0xA5;
}

// Runs `waits` on `threads` threads at once, each thread on a condition of
// its own; the number of threads whose waits did not all hold.
int failures_of_waits_on_threads(
    int threads, const std::function<bool(std::condition_variable&, std::unique_lock<std::mutex>&)>& waits) {
  std::atomic<int> failures{0};
  std::vector<std::thread> running;
  for (int index = 0; index < threads; ++index) {
    running.emplace_back([&] {
      std::mutex mutex;
      std::condition_variable condition;
      std::unique_lock lock(mutex);
      if (!waits(condition, lock)) ++failures;
    });
  }
  for (auto& thread : running) thread.join();
  return failures;
}

// A wait's alarm may ring after the wait has ended (wine's thread pool runs a
// wait's callback even after it was told to finish them all), and does so
// most where several threads wait at once: each short wait ends unready once
// its time has passed, and the ring of one long gone touches nothing.
// Run with 4 threads, then 16.
TEST(ConditionWait, ManyThreadsMakingShortWaitsAtOnceEachEndOnTime) {
  constexpr int kWaitsPerThread = 300;
  for (const int threads : {4, 16}) {
    const int failures = failures_of_waits_on_threads(threads, [](auto& condition, auto& lock) {
      for (int wait = 0; wait < kWaitsPerThread; ++wait) {
        const auto start = monotonic_now();
        if (wait_for_condition(condition, lock, 1ms, [] { return false; }) || monotonic_now() - start < 1ms ||
            !lock.owns_lock()) {
          return false;
        }
        write_over_the_stack();
      }
      return true;
    });
    EXPECT_EQ(failures, 0) << threads << " threads";
  }
}

// A readiness check that throws once the alarm is set ends the wait with its
// exception, the mutex held again and the alarm taken down, on every thread
// at once.
TEST(ConditionWait, AReadinessThatThrowsEndsTheWaitAndItsAlarm) {
  constexpr int kWaitsPerThread = 300;
  const int failures = failures_of_waits_on_threads(16, [](auto& condition, auto& lock) {
    for (int wait = 0; wait < kWaitsPerThread; ++wait) {
      int looks = 0;
      // The first look comes before the alarm is set, the second after.
      const auto ready = [&looks] {
        if (++looks == 2) throw std::runtime_error("unreadable");
        return false;
      };
      try {
        wait_for_condition(condition, lock, 1ms, ready);
        return false;
      } catch (const std::runtime_error&) {
        if (!lock.owns_lock()) return false;
      }
      write_over_the_stack();
    }
    return true;
  });
  EXPECT_EQ(failures, 0);
}

TEST(Clock, SystemTimeIsTheWallClockInUnixMilliseconds) {
  const auto standard_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Read between two readings of the standard clock, however long the
  // machine takes between them; the standard clock may step by a tick.
  constexpr std::int64_t kTickMs = 16;
  const std::int64_t before = standard_ms();
  const std::int64_t ours = system_time_unix_ms();
  const std::int64_t after = standard_ms();
  EXPECT_GE(ours, before - kTickMs);
  EXPECT_LE(ours, after + kTickMs);
  // After 2020-01-01: the epoch and the unit are the right ones.
  EXPECT_GT(ours, 1'577'836'800'000);
}

TEST(Thread, RunsItsBodyWhateverItsName) {
  for (const std::string& name : std::vector<std::string>{"writer", std::string(200, 'n'), "\xff not text"}) {
    std::atomic<bool> ran{false};
    auto thread = start_thread(name, [&ran] { ran = true; });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_TRUE(ran) << name;
  }
}

TEST(Process, IdentifierIsTheSystems) { EXPECT_EQ(current_process_id(), ::GetCurrentProcessId()); }

}  // namespace
}  // namespace kestrane::platform

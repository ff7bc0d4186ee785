/*
 * Tests of the standard input and output helpers, run against handles put in place with
 * SetStdHandle. StandardHandleInPlace swaps one standard handle for a scope and restores the old
 * one, and anonymous or named pipes supply the replacements. The input tests check which handles
 * count as a byte-mode pipe, how waiting bytes are counted, and when the stream ends. The output
 * tests check that writes from two threads never interleave, and that a gone reader or a missing
 * handle fails the write with a Windows error code while the process keeps running.
 */
#include "platform/standard_streams.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/standard_input.h"
#include "platform/standard_output.h"
#include "platform/windows_numbers.h"
#include "result_checks.h"
#include "under_wine.h"

namespace kestrane::platform {
namespace {

using testing::error_of;
using testing::value_of;

// Puts `replacement` in place of a standard handle for as long as it lives,
// as whoever starts a program would; takes it over and closes it after.
class StandardHandleInPlace {
 public:
  // The previous handle is taken before SetStdHandle replaces it, so the destructor can put it
  // back.
  StandardHandleInPlace(DWORD stream, HANDLE replacement)
      : stream_(stream), replaced_(::GetStdHandle(stream)), replacement_(replacement) {
    ::SetStdHandle(stream_, replacement_);
  }
  // Copies are deleted so the replacement is closed once and the old handle is restored once.
  StandardHandleInPlace(const StandardHandleInPlace&) = delete;
  StandardHandleInPlace& operator=(const StandardHandleInPlace&) = delete;
  ~StandardHandleInPlace() {
    ::SetStdHandle(stream_, replaced_);
    // A null handle and INVALID_HANDLE_VALUE are skipped, so the no-handle case or a failed open
    // can be put in place without a bad close.
    if (replacement_ != nullptr && replacement_ != INVALID_HANDLE_VALUE) ::CloseHandle(replacement_);
  }

 private:
  DWORD stream_;
  HANDLE replaced_;
  HANDLE replacement_;
};

// Both ends are null until CreatePipe fills them, and the caller owns each end it is given.
struct AnonymousPipe {
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
};

// A pipe with room for `room` bytes; the caller takes both ends.
AnonymousPipe make_pipe(DWORD room) {
  AnonymousPipe pipe;
  // A room of 0 leaves the buffer size to the system's default; the output test asks for 1024, so
  // its large writes are taken in parts.
  EXPECT_TRUE(::CreatePipe(&pipe.reading, &pipe.writing, nullptr, room));
  return pipe;
}

// The client end of a fresh named pipe of the given type; the server end in `server`.
HANDLE named_pipe_client(DWORD type, HANDLE& server) {
  // The process id and the pipe type make the name unique, so the byte-mode and message-mode
  // cases, and test processes running side by side, never share a pipe.
  const std::wstring name =
      L"\\\\.\\pipe\\kestrane-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(type);
  // One instance, outbound from the server, so the client opens it for reading. The server end
  // stays open until the caller closes it.
  server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, type | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  EXPECT_NE(server, INVALID_HANDLE_VALUE);
  // On failure this is INVALID_HANDLE_VALUE, which the case still puts in place as standard input.
  return ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

void write_to(HANDLE pipe, std::string_view bytes) {
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  // A short write fails the test just like a failed call.
  ASSERT_EQ(written, bytes.size());
}

TEST(StandardStreams, NothingToOccupyWhereHandlesNeverTakeAStreamsPlace) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  // With a standard input already present, the call succeeds and leaves that handle exactly as it
  // was.
  EXPECT_TRUE(occupy_closed_standard_streams());
  EXPECT_EQ(::GetStdHandle(STD_INPUT_HANDLE), input);
}

TEST(StandardInput, IsAByteModePipeOnlyWhenItIsOne) {
  struct Case {
    const char* what;
    std::function<HANDLE()> open;
    bool byte_pipe;
  };
  HANDLE byte_server = nullptr;
  HANDLE message_server = nullptr;
  const Case cases[] = {
      {"anonymous pipe",
       [] {
         // The writing end is closed at once, so a pipe with no writer must still count as a
         // byte-mode pipe.
         const AnonymousPipe pipe = make_pipe(0);
         ::CloseHandle(pipe.writing);
         return pipe.reading;
       },
       true},
      {"byte-mode named pipe", [&] { return named_pipe_client(PIPE_TYPE_BYTE, byte_server); }, true},
      {"message-mode named pipe", [&] { return named_pipe_client(PIPE_TYPE_MESSAGE, message_server); }, false},
      {"null device",
       [] { return ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr); }, false},
      {"no handle", [] { return HANDLE{nullptr}; }, false},
  };
  // Each case's handle is in place for one pass only and closed when the pass ends.
  for (const Case& c : cases) {
    const StandardHandleInPlace input(STD_INPUT_HANDLE, c.open());
    // Only whether a pipe was found is compared; its value is not used here.
    EXPECT_EQ(standard_input_byte_pipe().has_value(), c.byte_pipe) << c.what;
  }
  ::CloseHandle(byte_server);
  ::CloseHandle(message_server);
}

TEST(StandardInput, CountsWaitingBytesAndEndsOnlyOnceTheyAreTaken) {
  const AnonymousPipe pipe = make_pipe(0);
  const StandardHandleInPlace in_place(STD_INPUT_HANDLE, pipe.reading);
  const auto input = standard_input_byte_pipe();
  ASSERT_TRUE(input);
  // An empty pipe with a live writer counts 0, not an error.
  EXPECT_EQ(value_of(standard_input_available(*input)), 0u);
  write_to(pipe.writing, "hello");
  ::CloseHandle(pipe.writing);
  // The writer has gone, yet what it wrote is still there to take.
  EXPECT_EQ(value_of(standard_input_available(*input)), 5u);
  std::array<std::uint8_t, 3> buffer{};
  ASSERT_EQ(value_of(read_standard_input(*input, buffer)), 3u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "hel");
  // 5 bytes were waiting and 3 were read, so 2 are left.
  EXPECT_EQ(value_of(standard_input_available(*input)), 2u);
  ASSERT_EQ(value_of(read_standard_input(*input, buffer)), 2u);
  // Once the pipe is drained and the writer is gone, counting reports broken_pipe, while a read
  // gives 0 as the end of the stream.
  EXPECT_EQ(error_of(standard_input_available(*input)), win_error::broken_pipe);
  EXPECT_EQ(value_of(read_standard_input(*input, buffer)), 0u);
}

TEST(StandardInput, ReadWaitsForBytesToCome) {
  const AnonymousPipe pipe = make_pipe(0);
  const StandardHandleInPlace in_place(STD_INPUT_HANDLE, pipe.reading);
  // The writer starts only after a 50 ms sleep, so the read below has to wait for its bytes.
  std::thread writer([&pipe] {
    ::Sleep(50);
    write_to(pipe.writing, "late");
    ::CloseHandle(pipe.writing);
  });
  std::array<std::uint8_t, 8> buffer{};
  // The read blocks until "late" arrives, and then returns 4.
  const auto count = read_standard_input(*standard_input_byte_pipe(), buffer);
  writer.join();
  ASSERT_TRUE(count);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count)), "late");
}

// Reads from `pipe` until its writing end has gone.
std::string read_to_end(HANDLE pipe) {
  std::string bytes;
  std::array<char, 4096> buffer{};
  DWORD count = 0;
  while (::ReadFile(pipe, buffer.data(), buffer.size(), &count, nullptr)) bytes.append(buffer.data(), count);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  return bytes;
}

// Two threads each write 8 blocks of 64 KiB into a pipe that holds 1024 bytes, while a third
// thread reads.
TEST(StandardOutput, EveryByteOfEachWriteArrivesTogether) {
  // Two threads write blocks far larger than the pipe holds: each write is
  // taken in many parts, and no part of the other comes between them.
  constexpr std::size_t block = 64 * 1024;
  constexpr int blocks_per_thread = 8;
  AnonymousPipe pipe = make_pipe(1024);
  std::string received;
  {
    const StandardHandleInPlace output(STD_OUTPUT_HANDLE, pipe.writing);
    std::thread reader([&] { received = read_to_end(pipe.reading); });
    std::vector<std::thread> writers;
    for (const char letter : {'a', 'b'}) {
      writers.emplace_back([letter] {
        const std::string bytes(block, letter);
        for (int i = 0; i < blocks_per_thread; ++i) EXPECT_TRUE(write_standard_output(util::as_bytes(bytes)));
      });
    }
    // The writers must all finish before the writing end is closed, or the reader would see the
    // stream end too early.
    for (std::thread& writer : writers) writer.join();
    ::SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    ::CloseHandle(pipe.writing);
    pipe.writing = nullptr;
    // The reader ends only after the close above, so joining it earlier would hang.
    reader.join();
  }
  // 2 threads × 8 blocks × 65536 bytes = 1048576 bytes in all.
  ASSERT_EQ(received.size(), 2 * blocks_per_thread * block);
  // Each block-aligned slice must be a single letter; any bytes of one write falling inside
  // another would show as a mixed slice.
  for (std::size_t at = 0; at < received.size(); at += block) {
    EXPECT_EQ(received.substr(at, block), std::string(block, received[at])) << at;
  }
  ::CloseHandle(pipe.reading);
}

// The reading end is closed first, so the write fails with no_data, and the test running on shows
// the process was not ended.
TEST(StandardOutput, AGoneReaderFailsTheWriteWithoutEndingTheProcess) {
  const AnonymousPipe pipe = make_pipe(0);
  ::CloseHandle(pipe.reading);
  const StandardHandleInPlace output(STD_OUTPUT_HANDLE, pipe.writing);
  EXPECT_EQ(error_of(write_standard_output(util::as_bytes("lost"))), win_error::no_data);
}

TEST(StandardOutput, NoStandardOutputFailsTheWrite) {
  // A null standard output makes the write fail with invalid_handle.
  const StandardHandleInPlace output(STD_OUTPUT_HANDLE, nullptr);
  EXPECT_EQ(error_of(write_standard_output(util::as_bytes("nowhere"))), win_error::invalid_handle);
}

}  // namespace
}  // namespace kestrane::platform

/*
 * Runs this test program as its own child through start_child_program and checks what the child
 * reports back. Started as a child, the program does the job named in child_start before main.
 * Most tests pass that start to run_to_end, which drains the output pipe and then waits for the
 * exit code. texts_of splits that output into texts, each ended by a zero, for comparison. Other
 * tests build the command line with CreateProcessW, or use raw Windows calls to hold a file, open
 * a process or read the error mode.
 */
#include "platform/child_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/program_path.h"
#include "platform/windows/wide_text.h"
#include "platform/windows_numbers.h"
#include "result_checks.h"
#include "support/machines/scratch_folder.h"
#include "support/tools/windows_test_child.h"
#include "under_wine.h"
#include "util/utf8.h"

namespace kestrane::platform {
namespace {

using test_support::windows_child::child_start;
using testing::error_of;
using testing::value_of;

using namespace std::chrono_literals;

// Started by the tests below, this program does only what its child was
// started for, before main.
[[maybe_unused]] const bool started_as_child = test_support::windows_child::run_if_started_as_child();

// Everything the pipe gives until its writing end has gone and nothing is
// left: waits only while the pipe is empty, as a careful reader does.
util::Bytes drain(const FileHandle& pipe) {
  util::Bytes bytes;
  for (;;) {
    const auto waiting = pipe_available(pipe);
    // A failed query ends the drain. Only broken_pipe is expected, which the pipe gives once its
    // writer is gone and it is empty. Any other error fails the test but still returns what was
    // read.
    if (!waiting) {
      EXPECT_EQ(waiting.error().os_error, win_error::broken_pipe);
      return bytes;
    }
    // The writer is still alive but nothing is waiting. Sleeping instead of calling read means
    // read is only ever asked for bytes already there.
    if (*waiting == 0) {
      sleep_for(1ms);
      continue;
    }
    util::Bytes buffer(*waiting);
    const auto count = read(pipe, buffer);
    if (!count) {
      ADD_FAILURE() << "read failed with " << count.error().os_error.value_or(0);
      return bytes;
    }
    // Only the first *count bytes are kept, in case read returns fewer than were waiting.
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
  }
}

// The texts the child printed, each followed by a zero.
std::vector<std::string> texts_of(const util::Bytes& bytes) {
  // Example: bytes 'a',0,0,'b',0 give {"a", "", "b"}. An empty text between two zeros is kept,
  // which the empty argument needs.
  std::vector<std::string> texts;
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (byte == 0) {
      texts.push_back(text);
      text.clear();
    } else {
      text.push_back(static_cast<char>(byte));
    }
  }
  // Bytes left after the last zero mean the child's last text was not ended.
  EXPECT_TRUE(text.empty()) << "unterminated text: " << text;
  return texts;
}

// exit_code stays 0 when the start or the wait failed; the test has already been failed in both
// cases.
struct FinishedChild {
  std::uint32_t exit_code = 0;
  util::Bytes output;
};

// All output is read before the wait. A child blocked writing into a full pipe would never end, so
// waiting first could hang.
FinishedChild run_to_end(const ChildProgramStart& start) {
  auto started = start_child_program(start);
  if (!started) {
    ADD_FAILURE() << "start failed with " << started.error().os_error.value_or(0);
    return {};
  }
  FinishedChild finished;
  finished.output = drain(started->output);
  // A child whose output could not be taken may be stuck writing it.
  if (::testing::Test::HasFailure()) (void)terminate_child(started->child);
  const auto code = wait_for_child(started->child);
  EXPECT_TRUE(code);
  // A failed wait leaves 0 here; EXPECT_TRUE above has already failed the test.
  finished.exit_code = code.ok() ? *code : 0;
  return finished;
}

// A folder of its own under C:\ for one test, removed after it.
class ScratchFolder {
 public:
  // The process id in the name keeps concurrent runs of this program apart. A failure to create
  // the folder is not checked here; the tests that use it fail later.
  ScratchFolder() : path_("C:\\kestrane-child-test-" + std::to_string(::GetCurrentProcessId())) {
    ::CreateDirectoryA(path_.c_str(), nullptr);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // The one file is deleted first, since RemoveDirectoryA removes only an empty folder.
  ~ScratchFolder() {
    ::DeleteFileA(file().c_str());
    ::RemoveDirectoryA(path_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string file() const { return path_ + "\\held"; }

 private:
  std::string path_;
};

TEST(ChildProgram, ArgumentsArriveExactlyAsGiven) {
  // Each of these is cut differently from a command line written without care.
  const std::vector<std::string> arguments = {"plain",
                                              "",
                                              "two words",
                                              "  lead and trail  ",
                                              "tab\there",
                                              "line\nfeed",
                                              "\"",
                                              "say \"hi\"",
                                              "trailing\\",
                                              "trailing space\\",
                                              "two trailing\\\\",
                                              "\\\\server\\share\\",
                                              "slash before quote\\\"",
                                              "\\\\\"",
                                              "a\\\\b c",
                                              "\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80",
                                              "last"};
  // The arguments job prints each argument back, ended by a zero, so the comparison also checks
  // their count and order.
  const auto finished = run_to_end(child_start("arguments", arguments));
  EXPECT_EQ(finished.exit_code, 0u);
  EXPECT_EQ(texts_of(finished.output), arguments);
}

TEST(ChildProgram, ProgramArgumentsArriveAsUtf8) {
  // Letters outside every single ANSI code page at once: an argv in one of
  // them turns some into question marks.
  const std::vector<std::string> arguments = {
      "--manifest",  "C:\\D\xc3\xa4ten\\\xd0\xbc\xd0\xb0\xd0\xbd\xd0\xb8\xd1\x84\xd0\xb5\xd1\x81\xd1\x82.json",
      "--package",   "C:\\\xce\xb1\xce\xb2 \xe5\x8c\x85\\\xf0\x9f\x93\xa6 \xe2\x82\xac.pkg",
      "plain",       "",
      "say \"hi\"\\"};
  const auto finished = run_to_end(child_start("program_arguments", arguments));
  EXPECT_EQ(finished.exit_code, 0u);
  EXPECT_EQ(texts_of(finished.output), arguments);
}

// What this program, started as a child on the wide command line `tail`
// after its own name, printed; the command line is written here since
// start_child_program takes only UTF-8 and so cannot make every one.
std::string output_of_child_started_with(std::wstring_view tail) {
  // The program's own path is quoted so that spaces in it survive, and the tail follows as given.
  const auto own = program_path();
  const auto own_wide = own ? windows::wide_from_utf8(*own) : std::nullopt;
  if (!own_wide) return "no path of its own";
  std::wstring command = L"\"" + *own_wide + L"\" " + std::wstring(tail);
  // The pipe is made inheritable so the child gets the write end. The read end's flag is cleared
  // at once so that the child holds no read end.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return "no pipe";
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  const BOOL started =
      ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  ::CloseHandle(write_end);
  std::string output = started ? "" : "not started";
  char buffer[256];
  DWORD count = 0;
  // ReadFile fails or reads zero bytes once every writer has gone, which ends the loop.
  while (started && ::ReadFile(read_end, buffer, sizeof(buffer), &count, nullptr) && count > 0) {
    output.append(buffer, count);
  }
  ::CloseHandle(read_end);
  // The child is waited for so that it has ended before its handles are closed.
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  return output;
}

TEST(ChildProgram, ProgramArgumentWithAnUnpairedSurrogateIsNotUtf8) {
  const std::wstring tail = std::wstring(L"--kestrane-test-child program_arguments \u00e4") + wchar_t(0xD800) + L"z ok";
  const std::string printed = output_of_child_started_with(tail);
  // Ten bytes: c3 a4 for ä, ed a0 80 for the lone D800, then z and a zero, then ok and a zero.
  // These are two arguments, and the unpaired surrogate is kept in its three-byte form.
  EXPECT_EQ(printed, std::string("\xc3\xa4\xed\xa0\x80z\0ok\0", 10));
  EXPECT_FALSE(util::is_valid_utf8(printed));
}

TEST(ChildProgram, EnvironmentIsTheGivenOneWhole) {
  const std::vector<std::string> environment = {"KESTRANE_ONE=two words", "kestrane_case=\xc3\xbc\xe2\x82\xac",
                                                "KESTRANE_EMPTY=", "KESTRANE_EQUALS=a=b"};
  auto start = child_start("environment");
  start.environment = environment;
  const auto finished = run_to_end(start);
  EXPECT_EQ(finished.exit_code, 0u);
  const auto printed = texts_of(finished.output);
  // Only the leading entries are compared in order, including an empty value and one holding '='.
  // Outside wine the count must also match, so nothing from this process's environment is added.
  ASSERT_GE(printed.size(), environment.size());
  EXPECT_EQ(
      std::vector<std::string>(printed.begin(), printed.begin() + static_cast<std::ptrdiff_t>(environment.size())),
      environment);
  if (testing::under_wine()) GTEST_SKIP() << "wine adds variables of its own to every process it starts";
  EXPECT_EQ(printed.size(), environment.size());
}

TEST(ChildProgram, EnvironmentEntriesAreThisProcesssOwn) {
  // The variable is removed again before the check, so it does not reach later tests even when the
  // check fails. ü must come back as UTF-8 c3 bc.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"KESTRANE_WINDOWS_TEST", L"\u00fc value"));
  const auto entries = environment_entries();
  ::SetEnvironmentVariableW(L"KESTRANE_WINDOWS_TEST", nullptr);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "KESTRANE_WINDOWS_TEST=\xc3\xbc value"), entries.end());
}

TEST(ChildProgram, WorksInTheGivenFolderOrTheStartersOwn) {
  const ScratchFolder folder;
  auto start = child_start("folder");
  start.working_folder = folder.path();
  EXPECT_EQ(texts_of(run_to_end(start).output), std::vector<std::string>{folder.path()});

  // Without a working_folder the child runs in this process's current folder, compared after the
  // wide name is turned into UTF-8.
  wchar_t own[MAX_PATH + 1] = {};
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH + 1, own);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(texts_of(run_to_end(child_start("folder")).output),
            std::vector<std::string>{test_support::windows_child::utf8_of(std::wstring_view(own, length))});
}

TEST(ChildProgram, InputIsTheNullDeviceAndErrorsArePipedOnlyWhenAsked) {
  for (const bool capture : {false, true}) {
    auto start = child_start("streams");
    start.capture_errors = capture;
    const auto kinds = texts_of(run_to_end(start).output);
    // The streams job prints the kind of its input, output and errors, in that order.
    EXPECT_EQ(kinds, (std::vector<std::string>{"device", "pipe", capture ? "pipe" : "device"})) << capture;
  }
  // The complain job writes "out" to its output and "complaint" to its errors.
  auto start = child_start("complain");
  start.capture_errors = true;
  auto started = start_child_program(start);
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->errors.is_open());
  // Output is drained before errors. This relies on the few bytes of the complaint fitting in
  // their pipe while the output is read.
  const auto output = drain(started->output);
  const auto errors = drain(started->errors);
  EXPECT_EQ(std::string(output.begin(), output.end()), "out");
  EXPECT_EQ(std::string(errors.begin(), errors.end()), "complaint");
  EXPECT_EQ(value_of(wait_for_child(started->child)), 0u);

  start.capture_errors = false;
  started = start_child_program(start);
  ASSERT_TRUE(started);
  EXPECT_FALSE(started->errors.is_open());
  // Without capture the complaint goes to the null device, so only the three bytes of "out"
  // arrive.
  EXPECT_EQ(drain(started->output).size(), 3u);
  EXPECT_EQ(value_of(wait_for_child(started->child)), 0u);
}

TEST(ChildProgram, ReportsTheExitCodeItEndedWith) {
  // 259 is the code a running process reports: an ended one that chose it must not look alive.
  for (const std::uint32_t code : {0u, 2u, 259u, 0xFFFF'FFFFu}) {
    auto started = start_child_program(child_start("exit", {std::to_string(code)}));
    ASSERT_TRUE(started);
    EXPECT_EQ(value_of(wait_for_child(started->child)), code);
    // child_exit_code gives an empty optional while the child runs, so an ended child that chose
    // 259 must still come back with that code.
    const auto seen = child_exit_code(started->child);
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, std::optional<std::uint32_t>(code));
  }
}

TEST(ChildProgram, TerminatedChildEndsAtOnce) {
  auto started = start_child_program(child_start("wait"));
  ASSERT_TRUE(started);
  const auto running = child_exit_code(started->child);
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, std::nullopt);
  ASSERT_TRUE(terminate_child(started->child));
  // A child ended by terminate_child reports exit code 1.
  EXPECT_EQ(value_of(wait_for_child(started->child)), 1u);
  // Its end closed its output: the pipe reports so once it is empty.
  EXPECT_EQ(error_of(pipe_available(started->output)), win_error::broken_pipe);
}

TEST(ChildProgram, TerminatingAnEndedChildIsRefused) {
  if (testing::under_wine()) GTEST_SKIP() << "wine lets TerminateProcess succeed on a process that has ended";
  auto started = start_child_program(child_start("exit", {"0"}));
  ASSERT_TRUE(started);
  ASSERT_EQ(value_of(wait_for_child(started->child)), 0u);
  // Once the child has ended and been waited for, the refusal comes back as access_denied.
  EXPECT_EQ(error_of(terminate_child(started->child)), win_error::access_denied);
}

TEST(ChildProgram, DroppingARunningChildEndsIt) {
  FileHandle output;
  {
    auto started = start_child_program(child_start("wait"));
    ASSERT_TRUE(started);
    // The output pipe is moved out so that it outlives the start record. Nothing waiting but no
    // error shows the child is still running with the pipe open.
    output = std::move(started->output);
    EXPECT_EQ(value_of(pipe_available(output)), 0u);
  }
  // Leaving the block dropped the child; a broken pipe shows that it has ended.
  EXPECT_EQ(error_of(pipe_available(output)), win_error::broken_pipe);
}

TEST(ChildProgram, OutputLongerThanThePipeHoldsArrivesWhole) {
  constexpr std::size_t printed = 300'000;
  const auto finished = run_to_end(child_start("print", {std::to_string(printed)}));
  EXPECT_EQ(finished.exit_code, 0u);
  EXPECT_EQ(finished.output, util::Bytes(printed, 'x'));
}

TEST(ChildProgram, ReadingPastTheEndOfTheOutputGivesNothing) {
  auto started = start_child_program(child_start("exit", {"0"}));
  ASSERT_TRUE(started);
  ASSERT_EQ(value_of(wait_for_child(started->child)), 0u);
  std::uint8_t buffer[16];
  const auto count = read(started->output, buffer);
  // After the child has ended and its output is empty, read gives zero bytes rather than an error.
  EXPECT_EQ(value_of(count), 0u) << "error " << error_of(count).value_or(0);
}

TEST(ChildProgram, HandsOnNoHandleButItsStandardOnes) {
  const ScratchFolder folder;
  // An inheritable handle that holds the file without sharing: were it handed
  // on, the running child would keep holding the file after it is closed here.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE held = ::CreateFileA(folder.file().c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inheritable, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto started = start_child_program(child_start("wait"));
  ::CloseHandle(held);
  ASSERT_TRUE(started);
  // An open with no sharing succeeds only if no other handle to the file remains, so a handle the
  // child had been given would make it fail.
  const auto reopened =
      open_file(folder.file(), Access::read | Access::write, Share::none, Disposition::open_existing, OpenFlags::none);
  EXPECT_TRUE(reopened) << "the child holds the file";
  // The child is ended and waited for so that the scratch folder can be removed.
  ASSERT_TRUE(terminate_child(started->child));
  EXPECT_TRUE(wait_for_child(started->child));
}

TEST(ChildProgram, AChildThatCrashesEndsAndItsStarterGetsTheException) {
  // Neither an error-reporting dialog nor a debugger keeps it: the wait ends.
  auto started = start_child_program(child_start("crash"));
  ASSERT_TRUE(started);
  // A crashed child's exit code is the exception code itself.
  EXPECT_EQ(value_of(wait_for_child(started->child)), std::optional<std::uint32_t>(EXCEPTION_ACCESS_VIOLATION));
}

TEST(ChildProgram, StartsWithTheSystemsErrorDialogsOff) {
  // A child takes its starter's error mode as it starts.
  const auto printed = texts_of(run_to_end(child_start("error_mode")).output);
  constexpr UINT no_dialogs = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;
  // This process must have both flags set. The child prints its own mode as a decimal number,
  // which must show them too.
  EXPECT_EQ(::GetErrorMode() & no_dialogs, no_dialogs);
  ASSERT_EQ(printed.size(), 1u);
  if (testing::under_wine()) GTEST_SKIP() << "wine hands no process's error mode on to its children";
  EXPECT_EQ(std::stoul(printed[0]) & no_dialogs, no_dialogs) << printed[0];
}

TEST(ChildProgram, WhatAChildStartedEndsWhenItsStarterIsKilled) {
  auto starter = start_child_program(child_start("start_then_wait"));
  ASSERT_TRUE(starter);
  std::string id;
  std::uint8_t byte = 1;
  // One byte is read at a time, so nothing past the zero that ends the process id is taken.
  while (byte != 0) {
    const auto count = read(starter->output, std::span<std::uint8_t>(&byte, 1));
    ASSERT_TRUE(count && *count == 1) << "no process id came";
    if (byte != 0) id.push_back(static_cast<char>(byte));
  }
  // The grandchild is opened with rights to wait and to terminate. If it outlives its starter, the
  // test ends it instead of leaving it running.
  const HANDLE started = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(id));
  ASSERT_NE(started, nullptr) << id;
  ASSERT_TRUE(terminate_child(starter->child));
  const DWORD waited = ::WaitForSingleObject(started, 20'000);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(started, 1);
  ::CloseHandle(started);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the starter's child outlived it";
}

// The folder `path`, made, with folders below it to make a path `length` units long.
std::string folder_of_length(std::string path, std::size_t length) {
  EXPECT_TRUE(create_directory(path)) << path;
  while (path.size() < length) {
    const std::size_t room = length - path.size() - 1;
    // Every name short enough for the system, none left empty.
    path += "\\" + std::string(room > 200 ? 150 : room, 'w');
    EXPECT_TRUE(create_directory(path)) << path.size();
  }
  return path;
}

using ChildProgramFolders = test_support::ScratchFolderTest;

TEST_F(ChildProgramFolders, AWorkingFolderPastTheSystemsLimitIsRefusedBeforeAnythingStarts) {
  // With its closing backslash and the end of the text the longest one fills MAX_PATH.
  const std::size_t longest = MAX_PATH - 2;
  auto start = child_start("folder");
  // 258 units must work and be printed back. One unit more must be refused with filename_too_long
  // by start_child_program itself.
  start.working_folder = folder_of_length(path("fits"), longest);
  EXPECT_EQ(texts_of(run_to_end(start).output), std::vector<std::string>{start.working_folder});
  start.working_folder = folder_of_length(path("long"), longest + 1);
  EXPECT_EQ(error_of(start_child_program(start)), win_error::filename_too_long);
}

TEST(ChildProgram, IsToldItsOwnPathInThePlainForm) {
  const auto start = child_start("own_path");
  // The own_path job prints the path it was started by, which must equal start.program exactly.
  // Under wine the result is marked as skipped, since there this passes whatever form was used.
  EXPECT_EQ(texts_of(run_to_end(start).output), std::vector<std::string>{start.program});
  if (testing::under_wine()) {
    GTEST_SKIP() << "wine tells a child its path in the plain form whichever form it was started by";
  }
}

TEST(ChildProgram, StartFailuresCarryTheirWindowsNumbers) {
  const ScratchFolder folder;
  struct Case {
    const char* what;
    ChildProgramStart start;
    std::uint32_t error;
  };
  auto in_missing_folder = child_start("exit", {"0"});
  in_missing_folder.working_folder = folder.path() + "\\missing";
  // The explicit length keeps the zero inside the argument.
  auto zero_in_argument = child_start("arguments", {std::string("a\0b", 3)});
  auto not_utf8_in_environment = child_start("exit", {"0"});
  not_utf8_in_environment.environment = {"KESTRANE_BAD=\xff"};
  const Case cases[] = {
      {"missing program", {folder.path() + "\\missing.exe", {}, "", {}}, win_error::file_not_found},
      {"missing working folder", in_missing_folder, win_error::directory_name_invalid},
      {"zero in an argument", zero_in_argument, win_error::invalid_parameter},
      {"environment not UTF-8", not_utf8_in_environment, win_error::invalid_parameter},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(start_child_program(c.start)), c.error) << c.what;
}

}  // namespace
}  // namespace kestrane::platform

/*
 * Runs the fake PLC program as a child of the test. start writes the script as JSON into a fresh
 * temporary folder, spawns the program with the script and record paths, and reads its output
 * until a line "ready <port>" arrives, whose number becomes port(). record() rereads the JSON file
 * the program keeps writing, and stop() sends SIGTERM, reaps the child and returns the final
 * record. pid_ turns -1 once the child is reaped, so the destructor kills only a child still
 * running, and it always removes the folder.
 */
#include "support/fake_plc/fake_plc_process.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/long_wait_notice.h"
#include "support/tools/spawned_program.h"
#include "util/json_record.h"

namespace kestrane::test_support {
namespace {

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string program_named(pid_t pid) { return "kestrane_fake_plc (process " + std::to_string(pid) + ")"; }

}  // namespace

FakePlcProcess::FakePlcProcess(std::string folder)
    : folder_(std::move(folder)), record_path_(folder_ + "/record.json") {}

util::Result<std::unique_ptr<FakePlcProcess>, std::string> FakePlcProcess::start(const FakePlcScript& script) {
  // mkdtemp replaces the six X's in place, which is why the string's own buffer is passed to it.
  std::string folder = (std::filesystem::temp_directory_path() / "kestrane-fake-plc-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return failure("mkdtemp");
  // Owned from here on, so every early return below removes the folder, and kills a spawned child,
  // through the destructor.
  std::unique_ptr<FakePlcProcess> process(new FakePlcProcess(folder));

  const std::string script_path = folder + "/script.json";
  const util::Bytes text = util::serialize_record_bytes(script);
  // The program is given this file's path as its first argument and reads the script from it.
  std::ofstream(script_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size()));
  if (auto error = process->spawn(script_path)) return *error;
  if (auto error = process->await_ready()) return *error;
  return process;
}

FakePlcProcess::~FakePlcProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Waits for the killed child to end before its folder is removed.
    wait_for_exit(pid_);
  }
  // Removal errors are dropped, since a destructor cannot report them.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::optional<std::string> FakePlcProcess::spawn(const std::string& script_path) {
  auto child = spawn_with_output({KESTRANE_FAKE_PLC_PROGRAM, script_path, record_path_}, environment_with({}));
  if (!child) return child.error();
  pid_ = child->pid;
  output_ = std::move(child->output);
  return std::nullopt;
}

std::optional<std::string> FakePlcProcess::await_ready() {
  // As long as its start takes, which depends on the machine: it either
  // says it is ready or ends.
  const LongWaitNotice notice(program_named(pid_) + " to say it is ready");
  std::string line;
  // Reads in chunks until a newline has arrived; anything after the first line is not used.
  while (line.find('\n') == std::string::npos) {
    std::array<char, 64> buffer{};
    const ssize_t count = ::read(output_.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is retried, not taken as the end of output.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // End of output or a read error means the program is gone; pid_ becomes -1 so neither stop
      // nor the destructor signals a reaped pid.
      const int exit_code = wait_for_exit(std::exchange(pid_, -1));
      return "kestrane_fake_plc ended before it was ready, exit code " + std::to_string(exit_code);
    }
    line.append(buffer.data(), static_cast<std::size_t>(count));
  }
  constexpr std::string_view kReady = "ready ";
  const auto end = line.find('\n');
  // rfind at position 0 only tests whether the line starts with "ready ".
  if (line.rfind(kReady, 0) != 0) return "kestrane_fake_plc said " + line;
  // Example: "ready 50211\n" sets port_ to 50211; trailing text after the digits, or a value above
  // 65535, fails one of the two checks and the whole line is reported.
  const auto [rest, parse_error] = std::from_chars(line.data() + kReady.size(), line.data() + end, port_);
  if (parse_error != std::errc() || rest != line.data() + end) return "kestrane_fake_plc said " + line;
  return std::nullopt;
}

std::optional<FakePlcRecord> FakePlcProcess::record() const {
  std::ifstream in(record_path_, std::ios::binary);
  // None when the file cannot be opened; from_json_bytes also gives none for text that is not a
  // record.
  if (!in) return std::nullopt;
  const util::Bytes text(std::istreambuf_iterator<char>(in), {});
  return util::from_json_bytes<FakePlcRecord>(text);
}

util::Result<FakePlcRecord, std::string> FakePlcProcess::stop() {
  // A second stop, or one after await_ready found the program gone, ends here.
  if (pid_ <= 0) return std::string("kestrane_fake_plc is not running");
  ::kill(pid_, SIGTERM);
  const LongWaitNotice notice(program_named(pid_) + " to end, as asked");
  const int exit_code = wait_for_exit(std::exchange(pid_, -1));
  // The record is read only after a zero exit code.
  if (exit_code != 0) return "kestrane_fake_plc exited with " + std::to_string(exit_code);
  auto final_record = record();
  if (!final_record) return std::string("kestrane_fake_plc left no readable record");
  return std::move(*final_record);
}

}  // namespace kestrane::test_support

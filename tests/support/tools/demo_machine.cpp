/*
 * Maps paths on drive C: to host files under the drives root, and does on those files what an
 * administrator would: it creates folders, places package files as executables, reads the receipts
 * and the marker, and overwrites installed files. Each operation returns an empty string on
 * success or the reason, so a caller can stop at the first failure. The command builders run a
 * program directly or through wine, and the operator's programs through setpriv or, under wine,
 * through the relay.
 */
#include "support/tools/demo_machine.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "activation/install_layout.h"

namespace kestrane::test_support {
namespace {

namespace fs = std::filesystem;

// Binary mode writes the bytes as given. A file that cannot be opened leaves the stream failed, so
// the flush then reports false.
bool write_host_file(const std::string& host_path, std::string_view content, std::ios::openmode mode) {
  std::ofstream file(host_path, std::ios::binary | mode);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(file.flush());
}

std::string placed_program(const std::string& host_path, std::string_view bytes) {
  std::error_code failed;
  if (!write_host_file(host_path, bytes, std::ios::trunc)) return "cannot write " + host_path;
  // Mode 0755 (owner all, group and others read and execute) lets the operator account run the
  // program. A failure lands in `failed` rather than throwing.
  fs::permissions(host_path,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  failed);
  return failed ? "cannot make " + host_path + " executable" : std::string();
}

}  // namespace

std::string DemoMachine::host(std::string_view path) const {
  // "C:\a\b" is "<drives root>/c/a/b".
  std::string mapped = drives_root_ + "/c";
  // Drops the first two characters, the drive letter and colon, and turns backslashes into
  // slashes. With root /r, "C:\ProgramData" gives /r/c/ProgramData.
  for (const char c : path.substr(2)) mapped.push_back(c == '\\' ? '/' : c);
  return mapped;
}

std::string DemoMachine::make_system_folders() const {
  for (const std::string_view folder : {"C:\\ProgramData", "C:\\Program Files"}) {
    std::error_code failed;
    // create_directories takes folders that already exist as success, so a second call also
    // returns empty.
    fs::create_directories(host(folder), failed);
    if (failed) return "cannot create " + std::string(folder);
  }
  return {};
}

std::string DemoMachine::copy_package(const ReleasePackage& package, std::string_view helper) const {
  std::error_code failed;
  fs::create_directories(host(kDemoPackageFolder), failed);
  if (failed) return "cannot create " + std::string(kDemoPackageFolder);
  for (const auto& [name, content] : package.files) {
    const std::string path = host(kDemoPackageFolder) + "/" + name;
    if (std::string failure = placed_program(path, content); !failure.empty()) return failure;
  }
  // The helper is placed last, after every package file has been written.
  return placed_program(host(kDemoHelper), helper);
}

std::vector<std::string> DemoMachine::receipt_lines() const {
  const std::string folder = host(activation::Target(activation::Target::Kind::Receipts).path());
  std::vector<std::string> logs;
  std::error_code failed;
  // A missing receipts folder sets `failed` and leaves the iterator at its end, so the result is
  // then empty.
  for (const auto& entry : fs::directory_iterator(folder, failed)) logs.push_back(entry.path());
  // Sorting by path reads the logs in the order of their names, not in the order the directory
  // lists them.
  std::sort(logs.begin(), logs.end());
  std::vector<std::string> lines;
  for (const std::string& log : logs) {
    std::istringstream text(host_file_bytes(log));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  }
  return lines;
}

std::string DemoMachine::marker_text() const {
  return host_file_bytes(host(activation::Target(activation::Target::Kind::Marker).path()));
}

std::string DemoMachine::overwrite_installed(std::string_view path, std::string_view content) const {
  const std::string host_path = host(path);
  // Only a regular file that is already there is written; nothing is created.
  if (!fs::is_regular_file(host_path)) return "nothing installed at " + std::string(path);
  // Truncating and writing in place keeps the same file, which is what keeps its owner and access.
  return write_host_file(host_path, content, std::ios::trunc) ? std::string() : "cannot write " + std::string(path);
}

std::vector<std::string> DemoMachine::administrator_command(std::string_view path,
                                                            const std::vector<std::string>& arguments) const {
  // Under wine the program is wine, and the Windows path is its first argument. Otherwise the host
  // path runs directly.
  std::vector<std::string> command = {under_wine() ? wine_ : host(path)};
  if (under_wine()) command.emplace_back(path);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::vector<std::string> DemoMachine::operator_command(std::string_view path,
                                                       const std::vector<std::string>& arguments) const {
  if (!under_wine()) return as_operator(host(path), arguments);
  // wine runs the relay, and the relay runs the program at its Windows path with the arguments
  // after it.
  std::vector<std::string> command = {wine_, relay_, std::string(path)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::string host_file_bytes(const std::string& host_path) {
  std::ifstream file(host_path, std::ios::binary);
  // Reads to the end of the stream. A file that failed to open gives an empty string.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> as_operator(const std::string& program, const std::vector<std::string>& arguments) {
  // setpriv sets the real and effective user and group to 65534 and drops the supplementary groups
  // before it runs `program`.
  std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace kestrane::test_support

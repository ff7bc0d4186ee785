/*
 * Host-side file helpers for tests that place programs of this build on the private drives: plain
 * reads and writes, an owner-runnable write, a symbol-stripped copy made with objcopy, and the
 * environment for programs that run a packaged owner.
 */
#include "host_programs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "activation/package_verification.h"
#include "platform/clock.h"
#include "platform/test_hooks.h"
#include "support/tools/spawned_program.h"

namespace kestrane::activation::host_programs {

namespace hooks = platform::test_hooks;

std::string host_file_text(const std::string& host_path) {
  std::ifstream file(host_path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_host_file(const std::string& host_path, std::string_view content) {
  std::ofstream(host_path, std::ios::binary) << content;
}

void write_host_program(const std::string& host_path, std::string_view bytes) {
  write_host_file(host_path, bytes);
  // Permissions are replaced with owner read, write and execute only, dropping any group or other
  // bits.
  std::filesystem::permissions(host_path, std::filesystem::perms::owner_all);
}

std::string stripped(const std::string& host_program) {
  const std::string folder = hooks::make_host_temp_directory();
  const std::string copy = folder + "/stripped";
  const std::string command = "objcopy --strip-all '" + host_program + "' '" + copy + "'";
  // A failed objcopy is a non-fatal failure; the copy is still read and comes back empty if it was
  // never written.
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not run: " << command;
  std::string bytes = host_file_text(copy);
  // The temporary folder is removed before returning, so only the bytes outlive the call.
  hooks::remove_host_tree(folder);
  return bytes;
}

void write_package(const std::string& host_folder, const test_support::ReleasePackage& package) {
  for (const auto& [name, content] : package.files) write_host_file(host_folder + "/" + name, content);
  std::filesystem::permissions(host_folder + "/" + std::string(kOwnerMember.name), std::filesystem::perms::owner_all);
}

std::vector<std::string> report_runner_environment(std::vector<std::string> extra,
                                                   const std::vector<std::string>& unset) {
  // Appended after the caller's extras, then handed on together with the names to unset.
  extra.push_back(std::string(hooks::kHoldClockVariable) + "=1");
  return test_support::environment_with(extra, unset);
}

}  // namespace kestrane::activation::host_programs

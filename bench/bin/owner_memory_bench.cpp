// The most memory kestrane-owner has held resident by the end of a session of
// the command protocol under a pinned manifest (its own high-water mark, read
// just before its shutdown), beside the same for a trivial C++ program built
// with the same flags, and beside the bytes of the logs in the data root's
// native folder. Memory needs no repetition: one run of each.
//
// No data root is installed on the benchmark's drive, so the session refuses
// the open and the process serves the rest without one: a series of cleanups
// refused for want of a handle, and a shutdown. The manifest lives in a fresh
// folder on the emulated C: drive, whose folder must exist under the build's
// drives root.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "localstate/data_roots.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/windows_numbers.h"
#include "profile/profile_document.h"
#include "profile/profile_pins.h"
#include "profile/session_binding.h"
#include "support/program_run.h"
#include "support/side_by_side.h"
#include "util/crypto.h"
#include "util/hex.h"
#include "util/json_record.h"
#include "util/path_text.h"

namespace kestrane::bench {
namespace {

constexpr int kCleanupRequests = 64;
constexpr std::string_view kContext = "memory benchmark session";

std::string digest_of(std::string_view text) { return util::sha256_hex(util::as_bytes(text)); }

// A read session on a private endpoint, valid by every manifest rule.
std::string manifest_text() {
  profile::SessionBinding b;
  b.schema = std::string(profile::kManifestSchema);
  b.operation_id = "op-memory-0001";
  b.lease_id = "lease-0001";
  b.epoch = 1;
  b.operation_class = profile::OperationClass::read_refresh;
  b.tenant_id = "tenant-1";
  b.site_id = "plant-7";
  b.device_id = "line-2.plc";
  b.endpoint = {"10.20.0.5", 502};
  b.profile = {std::string(profile::kProfileFamily), profile::kProfileVersion,
               std::string(profile::EXPECTED_PROFILE_SHA256)};
  b.site_policy = {1, digest_of("site policy")};
  b.trust_policy = {1, digest_of("trust policy")};
  b.budget_ms = 5000;
  b.close_reserve_ms = 100;
  b.exchange_min_ms = 50;
  b.context_hex = util::encode_hex_lower(util::as_bytes(kContext));
  b.context_sha256 = digest_of(kContext);
  const util::Bytes bytes = util::serialize_record_bytes(b);
  return {bytes.begin(), bytes.end()};
}

std::string write_manifest(const std::string& text) {
  const std::string path = util::join_path(bench_root(), "manifest.json");
  const platform::FileHandle file =
      checked(platform::open_file(path, platform::Access::write, platform::Share::none,
                                  platform::Disposition::create_new, platform::OpenFlags::open_reparse_point),
              "creating " + path);
  checked(platform::write(file, util::as_bytes(text)), "writing " + path);
  checked(platform::flush(file), "flushing " + path);
  return path;
}

std::string command(std::string_view id, std::string_view method, std::string_view params) {
  return R"({"schema":"kestrane-owner-process/2","request_id":")" + std::string(id) + R"(","method":")" +
         std::string(method) + R"(","params":)" + std::string(params) + "}\n";
}

// Every request of the session but its shutdown.
std::string session_script() {
  std::string script = command("open", "open_owner", R"({"mode":"create_new"})");
  for (int i = 0; i < kCleanupRequests; ++i) {
    script += command(std::string("c").append(std::to_string(i)), "cleanup_local",
                      R"({"handle":"0123456789abcdef0123456789abcdef","reason":"tidy"})");
  }
  return script;
}

// The bytes of every file below `folder`; none when it does not exist.
std::uint64_t bytes_below(const std::string& folder) {
  auto names = platform::list_directory(folder);
  if (!names && (names.error().os_error == platform::win_error::file_not_found ||
                 names.error().os_error == platform::win_error::path_not_found)) {
    return 0;
  }
  std::uint64_t total = 0;
  for (const std::string& name : checked(std::move(names), "listing " + folder)) {
    const std::string path = util::join_path(folder, name);
    const platform::FileHandle entry = checked(
        platform::open_file(path, platform::Access::read, platform::Share::read, platform::Disposition::open_existing,
                            platform::OpenFlags::open_reparse_point | platform::OpenFlags::backup_semantics),
        "opening " + path);
    const auto info = checked(platform::file_information(entry), "reading " + path);
    total += (info.attributes & platform::file_attribute::directory) != 0 ? bytes_below(path) : info.size;
  }
  return total;
}

// The peak is read before the program is told to end: `script` must leave it
// running once it has answered `answers` lines, and `last` ends it.
long session_peak_kib(std::vector<std::string> argv, const std::string& script, std::size_t answers,
                      const std::string& last) {
  const std::string program = argv.front();
  RunningProgram running(std::move(argv));
  running.send(script);
  running.read_lines(answers);
  const long peak = running.peak_resident_kib();
  running.send(last);
  const int exit_code = running.finish();
  std::size_t lines = 0;
  for (const char c : running.output) lines += c == '\n' ? 1 : 0;
  if (exit_code != 0 || lines != answers + (last.empty() ? 0U : 1U)) {
    std::fprintf(stderr, "%s ended with %d after %zu lines\n", program.c_str(), exit_code, lines);
    std::exit(1);
  }
  return peak;
}

void BM_ManifestSessionPeakMemory(benchmark::State& state) {
  const std::string manifest = manifest_text();
  const std::string path = write_manifest(manifest);
  for (auto _ : state) {
    const long owner =
        session_peak_kib({KESTRANE_OWNER_PROGRAM, "--manifest", path, "--manifest-sha256", digest_of(manifest)},
                         session_script(), kCleanupRequests + 1, command("down", "shutdown_owner", "{}"));
    const long trivial = session_peak_kib({KESTRANE_TRIVIAL_PROGRAM, "--wait-for-input"}, "", 1, "");
    state.counters["owner_peak_kib"] = static_cast<double>(owner);
    state.counters["trivial_peak_kib"] = static_cast<double>(trivial);
    state.counters["ratio"] = static_cast<double>(owner) / static_cast<double>(trivial);
    state.counters["native_log_bytes"] = static_cast<double>(bytes_below(localstate::data_roots().native));
  }
}
BENCHMARK(BM_ManifestSessionPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrane::bench

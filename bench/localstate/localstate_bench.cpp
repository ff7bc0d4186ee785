// The cost of loading the native state of a session open against the raw file
// work it cannot avoid: load_native_state over a ledger and a highwater log of
// 2,000 records each (two full segments apiece, nothing new to record) against
// reading every file of those four segments whole and hashing it. Both sides
// are timed in the same run and their ratio reported. Target: within 3x.
//
// The state lives in a data root of its own on the emulated C: drive (whose
// folder must exist under the build's drives root), never in the machine's
// fixed one. The folder checks hold the root in site mode, so the run must be
// one of the administrative accounts.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chained_log/format.h"
#include "chained_log/segment_layout.h"
#include "chained_log/segmented_queries.h"
#include "guards/object_security.h"
#include "localstate/native_logs.h"
#include "localstate/native_state.h"
#include "platform/directory.h"
#include "support/raw_files.h"
#include "support/side_by_side.h"
#include "util/crypto.h"
#include "util/path_text.h"

namespace kestrane::localstate {
namespace {

using bench::checked;
using util::join_path;

constexpr std::uint64_t kRecords = 2'000;
constexpr std::uint64_t kFirstConsumedMs = 1'750'000'000'000;

std::string digest_of(const std::string& text) { return util::sha256_hex(util::as_bytes(text)); }

LedgerEntry ledger_entry(std::uint64_t n) {
  const std::string binding = digest_of("binding " + std::to_string(n));
  return LedgerEntry{"confirmation-" + std::to_string(n),
                     "operation-" + binding.substr(0, 36),
                     binding,
                     binding.substr(32, 32),
                     kFirstConsumedMs + n,
                     "10.20.0.5:502"};
}

struct LoadInput {
  LocalContext context;
  trust::SitePolicy site;
  trust::TrustPolicy trust;
  std::vector<std::string> trust_digests;
  std::int64_t now_unix_ms = 0;
};

// A ledger of kRecords entries and a highwater log of kRecords records whose
// last one is exactly the state the load will find. Made once: the benchmark
// body runs several times.
LoadInput prepare() {
  LoadInput input;
  const std::string root = join_path(bench::bench_root(), "data-root");
  input.context.roots = {root};
  input.context.native = join_path(root, "native");
  input.context.user_sid = checked(guards::current_user_sid(), "process user");
  checked(platform::create_directory(root), "data root");
  checked(platform::create_directory(input.context.native), "native");
  checked(platform::create_directory(native_member_path(input.context, kOpsMember)), "ops");

  input.site.revision = 1;
  input.site.policy_sha256 = digest_of("site policy");
  input.trust.seq = 1;
  input.trust.policy_sha256 = digest_of("trust policy");
  input.trust_digests = {input.trust.policy_sha256};
  input.now_unix_ms = static_cast<std::int64_t>(kFirstConsumedMs + kRecords + 1'000);

  auto ledger = checked(create_native_ledger(input.context), "ledger");
  for (std::uint64_t n = 1; n <= kRecords; ++n) checked(ledger.append(ledger_entry(n)), "ledger entry");
  auto highwater = checked(create_native_highwater(input.context), "highwater");
  for (std::uint64_t n = 1; n <= kRecords; ++n) {
    const std::string head = n == kRecords ? chained_log::log_head(ledger).head : digest_of(std::to_string(n));
    checked(highwater.append(HighwaterRecord{1, input.site.policy_sha256, 1, input.trust.policy_sha256, n, head,
                                             kFirstConsumedMs + n}),
            "highwater record");
  }
  return input;
}

// Every file of the two segments that the load opens, in each of the two logs.
std::vector<std::string> segment_files(const LocalContext& context) {
  std::vector<std::string> files;
  for (const std::string_view member : {kLedgerMember, kHighwaterMember}) {
    for (std::uint64_t segment = 1; segment <= 2; ++segment) {
      const std::string dir =
          join_path(native_member_path(context, member), chained_log::segment_directory_name(segment));
      for (const std::string_view name : {chained_log::kOwnerLockName, chained_log::kInitializationName,
                                          chained_log::kEventsName, chained_log::kAnchorsName}) {
        files.push_back(join_path(dir, name));
      }
    }
  }
  return files;
}

void BM_LoadNativeStateAgainstReadAndHash(benchmark::State& state) {
  static const LoadInput input = prepare();
  const std::vector<std::string> files = segment_files(input.context);
  bench::SideBySide timing;
  for (auto _ : state) {
    timing.time(
        state,
        [&] {
          const NativeState loaded =
              checked(load_native_state(input.context, input.site, input.trust, input.trust_digests, input.now_unix_ms),
                      "load_native_state");
          benchmark::DoNotOptimize(chained_log::log_head(loaded.highwater));
        },
        [&] {
          for (const std::string& file : files) benchmark::DoNotOptimize(util::sha256(bench::read_whole(file)));
        });
  }
  timing.report(state, "load");
}
BENCHMARK(BM_LoadNativeStateAgainstReadAndHash)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::localstate

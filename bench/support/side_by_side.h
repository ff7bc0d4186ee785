#pragma once

// What every benchmark here needs: results that stop the run when they fail,
// a fresh folder on the emulated C: drive, and timing the product's work side
// by side with the raw work it cannot avoid; the raw side's work with files
// is in support/raw_files.h.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/directory.h"
#include "platform/random.h"
#include "support/drive_facts.h"
#include "util/bytes.h"
#include "util/hex.h"
#include "util/result.h"

namespace kestrane::bench {

[[noreturn]] inline void fail(const std::string& what, const util::ErrorCode& error) {
  std::fprintf(stderr, "%s: %s (%u)\n", what.c_str(), error.code.c_str(), error.os_error.value_or(0));
  std::exit(1);
}

template <typename T>
T checked(util::Result<T> result, const std::string& what) {
  if (!result) fail(what, result.error());
  return std::move(result).value();
}

inline void checked(util::Result<void> result, const std::string& what) {
  if (!result) fail(what, result.error());
}

inline std::string random_id() {
  util::Bytes bytes(16);
  checked(platform::random_bytes(bytes), "random");
  return util::encode_hex_lower(bytes);
}

// A fresh folder on C: for this run.
inline const std::string& bench_root() {
  static const std::string root = [] {
    const std::string path = "C:\\kestrane-bench-" + random_id();
    checked(platform::create_directory(path), "creating " + path + " (does the drive C: exist?)");
    return path;
  }();
  return root;
}

// Times the product's side and the raw side of every iteration; the
// product's side is the benchmark's time, and both averages and their ratio
// are reported.
class SideBySide {
 public:
  using Clock = std::chrono::steady_clock;

  template <typename ProductSide, typename RawSide>
  void time(benchmark::State& state, ProductSide product_side, RawSide raw_side) {
    const auto start = Clock::now();
    product_side();
    const auto middle = Clock::now();
    raw_side();
    const auto end = Clock::now();
    product_time_ += middle - start;
    raw_time_ += end - middle;
    state.SetIterationTime(seconds_of(middle - start));
  }

  // `product` names the product's side in the counters ("log_us", say).
  // `raw_flushes` is how many flushes the raw side made in all: when there
  // were any, what each cost beside the ratio shows how much of the raw side
  // the drive's flushes are. The label says what file system the drive is.
  void report(benchmark::State& state, const std::string& product, double raw_flushes = 0) const {
    const auto iterations = static_cast<double>(state.iterations());
    state.counters[product + "_us"] = 1e6 * seconds_of(product_time_) / iterations;
    state.counters["raw_us"] = 1e6 * seconds_of(raw_time_) / iterations;
    state.counters["ratio"] = seconds_of(product_time_) / seconds_of(raw_time_);
    if (raw_flushes > 0) state.counters["raw_us_per_flush"] = 1e6 * seconds_of(raw_time_) / raw_flushes;
    state.SetLabel(drive_label(drives_host_root()));
  }

  // The product's side less the raw side, per iteration: the product's own
  // work where the raw side is what the product cannot avoid.
  double own_us(const benchmark::State& state) const {
    return 1e6 * seconds_of(product_time_ - raw_time_) / static_cast<double>(state.iterations());
  }

 private:
  static double seconds_of(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

  Clock::duration product_time_{};
  Clock::duration raw_time_{};
};

}  // namespace kestrane::bench

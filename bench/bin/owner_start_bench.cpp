// Starting kestrane-owner for its product build report, as the activation
// helper does, against starting a trivial C++ program built with the same
// flags that prints a line as long: both run to their end in every
// iteration, and their ratio is reported. Target: within 1.5x.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/program_run.h"
#include "support/side_by_side.h"
#include "worker/product_build_report.h"

namespace kestrane::bench {
namespace {

void run_checked(const std::string& program, const std::string& argument, std::size_t expected_bytes) {
  const auto run = argument.empty() ? run_to_end({program}) : run_to_end({program, argument});
  if (run.exit_code != 0 || run.output.size() != expected_bytes) {
    std::fprintf(stderr, "%s ended with %d after %zu bytes\n", program.c_str(), run.exit_code, run.output.size());
    std::exit(1);
  }
}

void BM_BuildReportStartAgainstTrivialProgram(benchmark::State& state) {
  const std::size_t report_bytes = worker::build_report_output(worker::BuildReportForm::report).size();
  SideBySide timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { run_checked(KESTRANE_OWNER_PROGRAM, "--report-product-build", report_bytes); },
        [] { run_checked(KESTRANE_TRIVIAL_PROGRAM, "", 421); });
  }
  timing.report(state, "owner");
}
BENCHMARK(BM_BuildReportStartAgainstTrivialProgram)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::bench

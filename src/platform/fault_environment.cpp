/*
 * Reads, in test-hook builds, a planned call failure from KESTRANE_TEST_FAIL_CALL and writes
 * per-kind call counts to the file that KESTRANE_TEST_CALL_COUNTS names. environment_fault splits
 * the value at spaces, finds the kind by comparing the first word with fault_kind_name of each
 * kind, and reads the numbers into their target types. Any value that does not read prints the
 * variable and the reason to standard error and aborts the process.
 */
#include "platform/fault_environment.h"

#ifdef KESTRANE_TEST_HOOKS

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include "util/text_forms.h"

namespace kestrane::platform::detail {
namespace {

constexpr const char* kFailCallVariable = "KESTRANE_TEST_FAIL_CALL";
constexpr const char* kCallCountsVariable = "KESTRANE_TEST_CALL_COUNTS";

[[noreturn]] void refuse(const char* variable, const char* what) {
  std::fprintf(stderr, "%s: %s\n", variable, what);
  std::abort();
}

template <typename Number>
Number number_of(std::string_view word) {
  // The target type's largest value is the limit given to parse_decimal; an empty result from it
  // is refused as not a whole number.
  const auto value = util::parse_decimal(word, std::numeric_limits<Number>::max());
  if (!value) refuse(kFailCallVariable, "not a whole number");
  return static_cast<Number>(*value);
}

FaultKind kind_named(std::string_view name) {
  for (const FaultKind kind : all_fault_kinds) {
    if (fault_kind_name(kind) == name) return kind;
  }
  refuse(kFailCallVariable, "no such kind of call");
}

}  // namespace

std::optional<EnvironmentFault> environment_fault() {
  const char* text = std::getenv(kFailCallVariable);
  if (text == nullptr) return std::nullopt;
  const std::vector<std::string_view> words = util::split_at(text, ' ');
  if (words.size() != 3 && words.size() != 4) refuse(kFailCallVariable, "not <kind> <nth> <error> [<kept bytes>]");
  EnvironmentFault fault{kind_named(words[0]), number_of<std::uint64_t>(words[1]), number_of<std::uint32_t>(words[2]),
                         std::nullopt};
  // Calls are counted from 1 by the counter this plan is checked against, so an nth of 0 could
  // never match.
  if (fault.nth == 0) refuse(kFailCallVariable, "calls count from 1");
  if (words.size() == 4) {
    // Kept bytes turn the plan into a torn write, which only a write call can play.
    if (fault.kind != FaultKind::write) refuse(kFailCallVariable, "only a write keeps bytes");
    fault.kept_bytes = number_of<std::size_t>(words[3]);
  }
  return fault;
}

void write_call_counts(const std::array<std::uint64_t, all_fault_kinds.size()>& calls) {
  const char* path = std::getenv(kCallCountsVariable);
  if (path == nullptr) return;
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) refuse(kCallCountsVariable, "cannot be written");
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Kinds with no calls are left out, so a run that counts no call still leaves the file,
    // created and empty.
    if (calls[i] == 0) continue;
    const std::string_view name = fault_kind_name(all_fault_kinds[i]);
    // `%.*s` with an explicit length is needed because a string_view's data need not end in a null
    // byte.
    std::fprintf(file, "%.*s %llu\n", static_cast<int>(name.size()), name.data(),
                 static_cast<unsigned long long>(calls[i]));
  }
  // Checking fclose catches a write error that buffering held back until the close.
  if (std::fclose(file) != 0) refuse(kCallCountsVariable, "cannot be written");
}

}  // namespace kestrane::platform::detail

#endif

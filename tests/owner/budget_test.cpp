// The time a step needs before the deadline: the close reserve and one
// exchange, two for a write.

#include <gtest/gtest.h>

#include "owner/step_gate.h"
#include "platform/clock.h"

namespace kestrane::owner {
namespace {

using namespace std::chrono_literals;
namespace hooks = platform::test_hooks;

constexpr DeadlineWindow kBudgetWindow{10s, 11s, 25ms};

struct BudgetCase {
  std::chrono::nanoseconds now;
  bool write;
  bool allowed;
};

TEST(StepBudget, ItCoversTheReserveAndOneExchangeOrTwoForAWrite) {
  const BudgetCase cases[] = {
      {11s - 125ms, false, true}, {11s - 124ms, false, false}, {11s - 124999999ns, false, false},
      {11s - 225ms, true, true},  {11s - 224ms, true, false},  {10s, true, true},
      {10s - 1ns, false, false},  {11s, false, false},         {11s + 1ms, false, false},
  };
  for (const BudgetCase& c : cases) {
    hooks::drive_clock(c.now);
    EXPECT_EQ(budget_allows(25, 100, kBudgetWindow, c.write), c.allowed)
        << c.now.count() << (c.write ? " write" : " read");
  }
  hooks::release_clock();
}

}  // namespace
}  // namespace kestrane::owner

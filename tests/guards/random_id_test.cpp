/*
 * Checks that random_hex_id yields lower-case hex ids that differ between calls, and that a failed
 * random source is reported as RANDOM_FAILED.
 */
#include "guards/random_id.h"

#include <gtest/gtest.h>

#include "guards/codes.h"
#include "platform/fault_injection.h"
#include "platform/windows_numbers.h"
#include "util/hex.h"

namespace kestrane::guards {
namespace {

namespace faults = platform::faults;

TEST(RandomHexId, IsFreshLowerHexAndAFailedSourceIsReported) {
  const auto a = random_hex_id();
  const auto b = random_hex_id();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(util::is_lower_hex_id(*a)) << *a;
  EXPECT_NE(*a, *b);
  faults::reset();
  // The reported error carries no Windows number, even though general_failure was injected.
  faults::fail_call(platform::FaultKind::random, 1, platform::win_error::general_failure);
  EXPECT_EQ(random_hex_id().error(), util::ErrorCode(codes::RANDOM_FAILED));
  faults::reset();
}

}  // namespace
}  // namespace kestrane::guards

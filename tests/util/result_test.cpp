/*
 * Checks that Result holds either a value or an ErrorCode, that taking the wrong one stops the
 * process, and that a default Result<void> is successful.
 */
#include "util/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kestrane::util {
namespace {

KESTRANE_ERROR_CODE(SOME_FAILURE);  // a code of this test only
KESTRANE_ERROR_CODE(X_FAILED);      // a code of this test only

Result<std::unique_ptr<int>> make(bool succeed) {
  if (!succeed) return ErrorCode(SOME_FAILURE, 32);
  return std::make_unique<int>(7);
}

TEST(Result, CarriesValueOrError) {
  auto good = make(true);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(**good, 7);
  std::unique_ptr<int> moved = std::move(good).value();
  EXPECT_EQ(*moved, 7);

  auto bad = make(false);
  ASSERT_FALSE(bad.ok());
  // The same code built with a second argument of 32 does not equal it built without one, so
  // comparison covers both parts.
  EXPECT_EQ(bad.error(), ErrorCode(SOME_FAILURE, 32));
  EXPECT_NE(bad.error(), ErrorCode(SOME_FAILURE));
}

TEST(Result, VoidResult) {
  Result<void> fine;
  EXPECT_TRUE(fine.ok());
  Result<void> failed = ErrorCode(X_FAILED);
  ASSERT_FALSE(failed.ok());
  // The code's text is the name given to KESTRANE_ERROR_CODE.
  EXPECT_EQ(failed.error().code, "X_FAILED");
  EXPECT_FALSE(failed.error().os_error.has_value());
}

TEST(ResultDeathTest, WrongAlternativeStopsTheProcess) {
  EXPECT_DEATH((void)make(false).value(), "");
  EXPECT_DEATH((void)Result<void>().error(), "");
}

}  // namespace
}  // namespace kestrane::util

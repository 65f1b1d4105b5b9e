/*
 * Checks how an error joins its context and causes into one text, and how RAZ_TRY hands a failure
 * to the caller.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace raz::base {
namespace {

TEST(Error, JoinsCausesWithColon) {
  Error e("无法保存");
  EXPECT_EQ(e.to_string(), "无法保存");
  e.caused_by("磁盘已满").caused_by("No space left on device");
  EXPECT_EQ(e.to_string(), "无法保存: 磁盘已满: No space left on device");
  EXPECT_EQ(e.context("外层").to_string(), "外层: 无法保存: 磁盘已满: No space left on device");
}

Result<int> half(int x) {
  if (x % 2) return fail("odd");
  return x / 2;
}

Result<int> quarter(int x) {
  // For 6 the first half gives 3 and the second fails; 8 goes through 4 to 2.
  int h = RAZ_TRY(half(x));
  return RAZ_TRY(half(h));
}

TEST(Error, TryPropagatesTheFirstFailure) {
  EXPECT_EQ(*quarter(8), 2);
  ASSERT_FALSE(quarter(6));
  EXPECT_EQ(quarter(6).error().message(), "odd");
}

}  // namespace
}  // namespace raz::base

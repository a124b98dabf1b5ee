/*
 * Tests the checked float-to-integer conversions and the volume product. They check truncation
 * toward zero at the edges of int, rejection of NaN, infinities and out-of-range values with the
 * output left untouched, overflow in the product, and how wrapped low bits come out.
 */
#include "support/checked.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(CheckedConversion, TruncatesRepresentableValuesTowardZero) {
  int v = 0;
  ASSERT_TRUE(checked_trunc_int(2.9, &v));
  EXPECT_EQ(v, 2);
  ASSERT_TRUE(checked_trunc_int(-2.9, &v));
  EXPECT_EQ(v, -2);
  // -2147483648.9 truncates to -2147483648, which is INT_MIN, so it is in range.
  ASSERT_TRUE(checked_trunc_int(-2147483648.9, &v));
  EXPECT_EQ(v, -2147483647 - 1);
  ASSERT_TRUE(checked_trunc_int(2147483647.9, &v));
  EXPECT_EQ(v, 2147483647);
}

TEST(CheckedConversion, RejectsNaNInfinityAndOutOfRange) {
  int v = 7;
  // After each rejection v must still hold 7: a failure writes nothing.
  const double bad[] = {std::nan(""), INFINITY, -INFINITY, 2147483648.0, -2147483649.0, 1e300};
  for (double b : bad) {
    EXPECT_FALSE(checked_trunc_int(b, &v)) << b;
    EXPECT_EQ(v, 7);
  }
  std::int64_t w = 0;
  // 2^63 is one past the int64 maximum, while -2^63 is exactly the minimum.
  EXPECT_FALSE(checked_trunc_int64(0x1p63, &w));
  EXPECT_TRUE(checked_trunc_int64(-0x1p63, &w));
  EXPECT_EQ(w, std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(checked_trunc_int64(std::nan(""), &w));
}

TEST(CheckedConversion, VolumeProductsDetectOverflowAndNegatives) {
  std::int64_t n = 0;
  ASSERT_TRUE(checked_volume(256, 256, 198, &n));
  EXPECT_EQ(n, 256LL * 256 * 198);
  ASSERT_TRUE(checked_volume(0, 5, 7, &n));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(checked_volume(-1, 5, 7, &n));
  // 2^40 * 2^20 * 2^4 = 2^64, which overflows int64.
  EXPECT_FALSE(checked_volume(1LL << 40, 1LL << 20, 1LL << 4, &n));
}

TEST(CheckedConversion, LowBitsWrapAndNonFiniteValuesGiveZero) {
  // 65537 = 65536 + 1 keeps 1. -1.5 truncates to -1, which is 0xFFFF. 300 - 256 = 44. 2^70 has no
  // low bits set.
  EXPECT_EQ(low16_of_trunc(65537.9), 1);
  EXPECT_EQ(low16_of_trunc(-1.5), 0xFFFF);
  EXPECT_EQ(low8_of_trunc(300.0), 44);
  EXPECT_EQ(low16_of_trunc(0x1p70), 0);
  EXPECT_EQ(low16_of_trunc(std::nan("")), 0);
  EXPECT_EQ(low8_of_trunc(-INFINITY), 0);
}

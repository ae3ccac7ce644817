/*
 * Allocates under a live watch, then checks its figures.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "AllocationWatch.h"

TEST(AllocationWatch, SeesOperatorNew) {
  AllocationWatch watch;
  auto a = std::make_unique<char[]>(1000);
  std::vector<int> v(3000);
  // 3000 ints of 4 bytes; the chars add 1000.
  EXPECT_GE(watch.Largest(), 12000u);
  EXPECT_GE(watch.Total(), 13000u);
}

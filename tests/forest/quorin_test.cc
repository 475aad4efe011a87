#include "forest/quorin.h"

#include <gtest/gtest.h>

#include "storage/platform.h"

namespace {

TEST(QuorinTest, InitDerivesTheParameters) {
  ms_srand(1);
  Quorin q;
  q.quiet = 10;
  q.init(1000, 16, 100000, 1024, 0, 2);
  EXPECT_EQ(q.l, 40);
  EXPECT_EQ(q.m, 15);
  EXPECT_EQ(q.f, 14);
  EXPECT_EQ(q.keywords, (q.u * q.m + 30) / 31);
}

}  // namespace

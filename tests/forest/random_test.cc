#include "forest/random.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "storage/platform.h"
#include "tests/fatal.h"

namespace {

TEST(RandomTest, GeneratorStartsWithTheClassicSequence) {
  ms_srand(1);
  const std::vector<int> want = {41, 18467, 6334, 26500, 19169, 15724};
  for (int v : want) EXPECT_EQ(ms_rand(), v);
}

}  // namespace

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forest/quorin.h"
#include "forest/quorin_tree.h"
#include "tests/files.h"
#include "tests/forest/forest_test_util.h"

namespace {

// Restores the forest in `folder` and checks every tree against the points:
// the check passes, and the leaves hold each point once, in Z order.
void expect_forest_holds(const std::string& folder,
                         const std::vector<Point>& points) {
  Quorin r;
  ASSERT_FALSE(r.restore(folder));
  for (int i = 0; i < r.l; i++) {
    SCOPED_TRACE("tree " + std::to_string(i));
    double statistics[3] = {0, 0, 0};
    r.forest[i]->check(statistics);
    EXPECT_EQ(statistics[0], points.size());
    EXPECT_EQ(leaf_chain(r.forest[i]), expected_leaves(r, i, points));
  }
}

TEST(QuorinBuildTest, BothBuildsHoldEveryPointOnceInZOrder) {
  // Enough points for a few levels of small pages, and twins: equal points
  // have equal keys in every tree.
  std::vector<Point> points = random_points(600, 6, 50);
  points[10].x = points[3].x;
  points[11].x = points[3].x;
  for (bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "bulk load" : "insertion");
    const std::string file = temp_name(bulk ? "bulk.txt" : "ins.txt");
    const std::string folder = temp_name(bulk ? "bulk" : "ins");
    std::filesystem::create_directories(folder);
    write_file(file, point_text(points));
    Quorin q;
    init_forest(q, 50, 6, 600, 128);
    ASSERT_GT(q.l, 1);
    EXPECT_FALSE(bulk ? q.build_by_bulkload(file, folder)
                      : q.build_by_insertion(file, folder));
    EXPECT_EQ(q.forest, nullptr);
    expect_forest_holds(folder, points);
  }
}

}  // namespace

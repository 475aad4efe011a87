#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forest/quorin.h"
#include "forest/quorin_tree.h"
#include "tests/fatal.h"
#include "tests/files.h"
#include "tests/read_faults.h"
#include "tests/forest/forest_test_util.h"

namespace {

// Restores the forest in `folder` and checks every tree against the points:
// the check passes, and the leaves hold each point once, in Z order.
void expect_forest_holds(const std::string& folder,
                         const std::vector<Point>& points) {
  // A fresh object gets its parameters and hash functions from the folder alone, so this also
  // covers what the build saved besides the trees.
  Quorin r;
  ASSERT_FALSE(r.restore(folder));
  for (int i = 0; i < r.l; i++) {
    SCOPED_TRACE("tree " + std::to_string(i));
    double statistics[3] = {0, 0, 0};
    r.forest[i]->check(statistics);
    // The first statistic is the number of leaf entries; comparing it with the chain below ties
    // check()'s own walk to the leaf links.
    EXPECT_EQ(statistics[0], points.size());
    EXPECT_EQ(leaf_chain(r.forest[i]), expected_leaves(r, i, points));
  }
}

TEST(QuorinBuildTest, BothBuildsHoldEveryPointOnceInZOrder) {
  // Enough points for a few levels of small pages, and twins: equal points
  // have equal keys in every tree.
  std::vector<Point> points = random_points(600, 6, 50);
  // Indexes 3, 10 and 11 carry ids 4, 11 and 12, which now share one key per tree. The expected
  // list breaks such ties by id, so both builds have to store the three in that order.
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
    // With a single tree the loop over the trees would not show whether later trees are built as
    // correctly as the first.
    ASSERT_GT(q.l, 1);
    EXPECT_FALSE(bulk ? q.build_by_bulkload(file, folder)
                      : q.build_by_insertion(file, folder));
    // The trees are closed and released by the build itself; reading them back takes a restore.
    EXPECT_EQ(q.forest, nullptr);
    expect_forest_holds(folder, points);
  }
}

}  // namespace

namespace {

// Outcome of one build: its return value, true on failure, and everything it printed to standard
// output.
struct BuildRun {
  bool failed;
  std::string out;
};

// Builds a forest of `n` said points from the point file text into a new
// folder `folder_name` (made unless `make_folder` is false).
BuildRun build(bool bulk, const std::string& text, int n, int quiet = 10,
               const std::string& folder_name = "forest", int d = 3,
               int B = 64) {
  const std::string file = temp_name("points.txt");
  write_file(file, text);
  const std::string folder = temp_name(folder_name);
  std::filesystem::create_directories(folder);
  Quorin q;
  init_forest(q, 100, d, n, B);
  // Must follow init_forest, which sets quiet to 10 and would undo the caller's level.
  q.quiet = quiet;
  testing::internal::CaptureStdout();
  const bool failed =
      bulk ? q.build_by_bulkload(file, folder) : q.build_by_insertion(file, folder);
  const std::string out = testing::internal::GetCapturedStdout();
  // Holds for failed builds too: a build that stops midway must still release the trees it had.
  EXPECT_EQ(q.forest, nullptr);
  return {failed, out};
}

TEST(QuorinBuildTest, MessageTable) {
  const std::vector<Point> points = random_points(40, 3, 100);
  const std::string text = point_text(points);
  std::vector<Point> with_zero = points;
  with_zero[7].id = 0;
  std::vector<Point> with_negative = points;
  with_negative[7].id = -3;
  // The id of an empty result slot.
  std::vector<Point> with_minus_one = points;
  with_minus_one[39].id = -1;
  const std::vector<Point> one_more = random_points(41, 3, 100);
  std::vector<Point> off_grid = points;
  off_grid[5].x = {1000000000, -1000000000, 1000000000};
  // Line 5 with a coordinate too few, and one too many.
  std::vector<std::string> lines = lines_of(text);
  const std::string line5 = lines[4];
  lines[4] = line5.substr(0, line5.find_last_of(' '));
  std::string short_line;
  for (const std::string& l : lines) short_line += l + "\n";
  lines[4] = line5 + " 7";
  std::string long_line;
  for (const std::string& l : lines) long_line += l + "\n";
  const std::string file = temp_name("points.txt");
  const struct {
    const char* name;
    bool bulk;
    std::string text;
    bool failed;
    std::string out;
  } cases[] = {
      {"exact, no line end at the end", false, text.substr(0, text.size() - 1), false, ""},
      {"exact, no line end at the end", true, text.substr(0, text.size() - 1), false, ""},
      {"trailing blank lines", true, text + "\n \n", false, ""},
      {"one more", false, point_text(one_more), true,
       "The dataset is larger than you said. Giving up...\n"},
      {"one more", true, point_text(one_more), true, "Dataset bigger than you said. \n"},
      {"one short", false, point_text(random_points(39, 3, 100)), false, ""},
      {"one short", true, point_text(random_points(39, 3, 100)), true,
       "Dataset smaller than you said.\n"},
      {"empty", true, "", true, "Dataset smaller than you said.\n"},
      {"id 0", false, point_text(with_zero), true, "Sorry no negative id please.\n"},
      {"id 0", true, point_text(with_zero), false, ""},
      {"negative id", false, point_text(with_negative), true,
       "Sorry no negative id please.\n"},
      {"negative id", true, point_text(with_negative), true,
       "Sorry no negative id please.\n"},
      {"id -1", true, point_text(with_minus_one), true, "Sorry no negative id please.\n"},
      {"unreadable point", false, "1 2 3 4\n2 5 x 6\n", true,
       "Quorin::build_by_insertion - point 2 of " + file + " cannot be read\n"},
      {"short last line", true, "1 2 3 4\n2 5 6\n", true,
       "Quorin::build_by_bulkload - line 2 of " + file +
           " holds 3 values, not 4 (an id and 3 coordinates)\n"},
      {"short line", false, short_line, true,
       "Quorin::build_by_insertion - line 5 of " + file +
           " holds 3 values, not 4 (an id and 3 coordinates)\n"},
      {"short line", true, short_line, true,
       "Quorin::build_by_bulkload - line 5 of " + file +
           " holds 3 values, not 4 (an id and 3 coordinates)\n"},
      {"long line", true, long_line, true,
       "Quorin::build_by_bulkload - line 5 of " + file +
           " holds 5 values, not 4 (an id and 3 coordinates)\n"},
      {"unreadable point", true, "1 2 3 4\n2 5 6 x\n", true,
       "Quorin::build_by_bulkload - point 2 of " + file + " cannot be read\n"},
      {"coordinate beyond int", true, "1 2 3 99999999999\n", true,
       "Quorin::build_by_bulkload - point 1 of " + file + " cannot be read\n"},
      {"off the grid", true, point_text(off_grid), true,
       "Illegal coordinate in the hash space found.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.bulk ? " (bulk load)" : " (insertion)"));
    std::string folder = "f";
    folder += std::to_string(&c - cases);
    const BuildRun run = build(c.bulk, c.text, 40, 10, folder);
    EXPECT_EQ(run.failed, c.failed);
    EXPECT_EQ(run.out, c.out);
  }
}

// Pages whose nodes above the leaves hold fewer than 5 entries cannot take
// insertions: the build by insertion refuses them before it writes a file
// (it crashed), while the bulk build takes them; from 5 entries on the
// build by insertion holds every point.
TEST(QuorinBuildTest, InsertionNeedsFiveEntriesAboveTheLeaves) {
  const std::vector<Point> points = random_points(300, 4, 100);
  const std::string text = point_text(points);
  for (int B : {48, 56}) {
    SCOPED_TRACE(B);
    const std::string folder = "small" + std::to_string(B);
    const BuildRun run = build(false, text, 300, 10, folder, 4, B);
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(run.out, "Quorin::build_by_insertion - pages of " + std::to_string(B) +
                           " words hold 4 entries above the leaves; insertion needs 5 or "
                           "more\n");
    EXPECT_TRUE(std::filesystem::is_empty(temp_name(folder)));
    EXPECT_FALSE(build(true, text, 300, 10, folder + "bulk", 4, B).failed);
    expect_forest_holds(temp_name(folder + "bulk"), points);
  }
  EXPECT_FALSE(build(false, text, 300, 10, "five", 4, 64).failed);
  expect_forest_holds(temp_name("five"), points);
}

TEST(QuorinBuildTest, InsertionLeavesOutPointsOffTheGrid) {
  std::vector<Point> points = random_points(40, 3, 100);
  points[5].x = {1000000000, -1000000000, 1000000000};
  const BuildRun run = build(false, point_text(points), 40);
  EXPECT_FALSE(run.failed);
  Quorin q;
  // "forest" is the default folder name of build().
  ASSERT_FALSE(q.restore(temp_name("forest")));
  // Every tree printed the message once and lacks the point.
  std::string want;
  // The trees are filled one after another from the same points, so the bad point is met once per
  // tree.
  for (int i = 0; i < q.l; i++) want += "Illegal coordinate in the hash space found.\n";
  EXPECT_EQ(run.out, want);
  // Ids are stored in the points, so erasing index 5 removes id 6 and leaves the others' ids as
  // they were in the file.
  points.erase(points.begin() + 5);
  for (int i = 0; i < q.l; i++)
    EXPECT_EQ(leaf_chain(q.forest[i]), expected_leaves(q, i, points));
}

TEST(QuorinBuildTest, FolderFilesAndWhatStopsABuild) {
  const std::string text = point_text(random_points(40, 3, 100));
  for (bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "bulk load" : "insertion");
    const std::string folder = temp_name(bulk ? "b" : "i");
    // The folder gets its '/'.
    ASSERT_FALSE(build(bulk, text, 40, 10, bulk ? "b" : "i").failed);
    EXPECT_TRUE(std::filesystem::exists(folder + "/para"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/0.quorin"));
    // A second build into the folder.
    BuildRun again = build(bulk, text, 40, 10, bulk ? "b" : "i");
    EXPECT_TRUE(again.failed);
    EXPECT_EQ(again.out, "Forest exists. ");
    // A tree file in the way: the trees before it are written and closed.
    const std::string other = temp_name(bulk ? "b2" : "i2");
    std::filesystem::create_directories(other);
    write_file(other + "/1.quorin", "x");
    const BuildRun blocked = build(bulk, text, 40, 10, bulk ? "b2" : "i2");
    EXPECT_TRUE(blocked.failed);
    EXPECT_EQ(blocked.out, "File " + other + "/1.quorin exists.\n");
    EXPECT_EQ(read_file(other + "/1.quorin"), "x");
    Quorintree first;
    first.init_restore(other + "/0", nullptr);
    double statistics[3] = {0, 0, 0};
    first.check(statistics);
    EXPECT_EQ(statistics[0], 40);
    first.close();
    // No point file; no folder.
    Quorin q;
    init_forest(q, 100, 3, 40, 64);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(bulk ? q.build_by_bulkload(temp_name("none"), folder)
                     : q.build_by_insertion(temp_name("none"), folder));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(bulk ? "Could not open the data file "
                               : "Could not open the source file ") +
                  temp_name("none") + ": No such file or directory.\n");
    write_file(temp_name("p.txt"), text);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(bulk ? q.build_by_bulkload(temp_name("p.txt"), "")
                     : q.build_by_insertion(temp_name("p.txt"), ""));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Quorin::build - no folder given\n");
  }
}

// A point file that is a named pipe is refused at once by both builds
// (before, the insertion build waited on it, and read it once per tree),
// and a read of the point file that fails ends the build naming the file
// and the reason.
TEST(QuorinBuildDeathTest, PipesRefusedAndReadErrorsNamed) {
  const std::string text = point_text(random_points(40, 3, 100));
  const std::string fifo = temp_name("points.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = temp_name("points.txt");
  write_file(file, text);
  for (bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "bulk load" : "insertion");
    const std::string build = bulk ? "bulkload" : "insertion";
    const std::string pipe_folder = temp_name("pipe_" + build);
    EXPECT_EXIT(
        {
          fflush(stdout);
          dup2(2, 1);
          alarm(10);
          Quorin q;
          init_forest(q, 100, 3, 40, 64);
          const bool failed = bulk ? q.build_by_bulkload(fifo, pipe_folder)
                                   : q.build_by_insertion(fifo, pipe_folder);
          fflush(stdout);
          _exit(failed ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
    testing::internal::CaptureStdout();
    Quorin q;
    init_forest(q, 100, 3, 40, 64);
    EXPECT_TRUE(bulk ? q.build_by_bulkload(fifo, pipe_folder)
                     : q.build_by_insertion(fifo, pipe_folder));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(bulk ? "Could not open the data file "
                               : "Could not open the source file ") +
                  fifo + ": not a regular file (a named pipe).\n");
    EXPECT_FALSE(std::filesystem::exists(pipe_folder + "/para"));
    const std::string folder = temp_name("eio_" + build);
    std::filesystem::create_directories(folder);
    EXPECT_FATAL(
        {
          Quorin r;
          init_forest(r, 100, 3, 40, 64);
          fail_reads_of(file);
          bulk ? r.build_by_bulkload(file, folder)
               : r.build_by_insertion(file, folder);
        },
        "^Quorin::build_by_" + build + " - could not read " + file +
            ": Input/output error\n$");
  }
}

// Lower levels print more. Bulk load names the trees at 6 and adds its steps at 5; insertion names
// them at 9 and adds counts at 8. Those counts come every 1000 points, so 2500 points give 1000
// (40%) and 2000 (80%), and none for the last 500.
TEST(QuorinBuildTest, ProgressLinesByQuietLevel) {
  const std::string text = point_text(random_points(2500, 3, 100));
  // d = 3 and B = 1024 give 3 trees.
  const BuildRun bulk6 = build(true, text, 2500, 6, "b6", 3, 1024);
  EXPECT_EQ(bulk6.out, "Tree 1 (out of 3)\nTree 2 (out of 3)\nTree 3 (out of 3)\n");
  const BuildRun bulk5 = build(true, text, 2500, 5, "b5", 3, 1024);
  std::string want;
  for (int i = 1; i <= 3; i++)
    want += "Tree " + std::to_string(i) +
            " (out of 3)\n\tComputing hash values...\n\tSorting...\n\tBulkloading...\n";
  EXPECT_EQ(bulk5.out, want);
  const BuildRun insert9 = build(false, text, 2500, 9, "i9", 3, 1024);
  EXPECT_EQ(insert9.out, bulk6.out);
  const BuildRun insert8 = build(false, text, 2500, 8, "i8", 3, 1024);
  want.clear();
  for (int i = 1; i <= 3; i++)
    want += "Tree " + std::to_string(i) +
            " (out of 3)\n\tInserted 1000 (40%)\n\tInserted 2000 (80%)\n";
  EXPECT_EQ(insert8.out, want);
}

TEST(QuorinBuildTest, LargeBulkBuildAsksFirst) {
  // The answers, one line each, from a file in place of standard input.
  const std::string answers = temp_name("answers.txt");
  write_file(answers, "n\nyes please\nY\nx\n");
  ASSERT_NE(freopen(answers.c_str(), "r", stdin), nullptr);
  Quorin q;
  init_forest(q, 100, 24, 1000000, 1024);
  const long long bytes = 1000000LL * 4 * 25 + (4LL * q.keywords + 12) * 1000000;
  const std::string question = "I am going to need around " +
                               std::to_string(bytes / 1000000) +
                               " mega bytes ram.\nCan you afford it (y/n)?\n";
  const std::string missing = temp_name("missing.txt");
  const struct {
    bool failed;
    std::string after;
  } answers_given[] = {
      {true, ""},                                     // n
      {true, "Could not open the data file " + missing +
                 ": No such file or directory.\n"},  // yes please
      {true, "Could not open the data file " + missing +
                 ": No such file or directory.\n"},  // Y
      {true, ""},                                     // x
      {true, ""},                                     // the end of the input
  };
  for (const auto& a : answers_given) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(q.build_by_bulkload(missing, temp_name("f")), a.failed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), question + a.after);
  }
  ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
}

}  // namespace

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forest/quorin.h"
#include "forest/quorin_tree.h"
#include "tests/fatal.h"
#include "tests/files.h"
#include "tests/forest/forest_test_util.h"

namespace {

// The parameters of `q` that the file keeps or the reader derives.
std::vector<double> parameters(const Quorin& q) {
  // Widening to double lets one vector comparison cover integers and floats alike; 32-bit integers
  // and floats both convert exactly, so == hides no difference.
  return {double(q.B), double(q.n), double(q.d), double(q.t), double(q.ratio),
          double(q.l), double(q.m), double(q.f), double(q.u), double(q.keywords),
          q.U, q.w};
}

std::string captured_read_para(Quorin& q, const std::string& path, bool* failed) {
  // Only one stdout capture can be active at a time, so the helper ends it before returning; the
  // flag leaves through `failed` because the return value is the text.
  testing::internal::CaptureStdout();
  *failed = q.read_para(path);
  return testing::internal::GetCapturedStdout();
}

TEST(QuorinParaTest, FileLinesAndRoundTrip) {
  Quorin q;
  init_forest(q, 100, 3, 1000, 64);
  q.dataset_path = "data/points.txt";
  q.forest_folder = temp_name("") ;
  const std::string path = temp_name("para");
  ASSERT_FALSE(q.write_para(path));
  const std::vector<std::string> lines = lines_of(read_file(path));
  // Seven header lines, then two lines for each of the l * m functions: its d coefficients and its
  // offset. With l = 7 and m = 8 that makes 7 + 2 * 56 = 119 lines.
  ASSERT_EQ(lines.size(), 7u + 2 * q.l * q.m);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            (std::vector<std::string>{"data/points.txt", "B = 64", "n = 1000", "d = 3",
                                      "t = 100", "ratio = 2", "l = 7"}));
  char want[200];
  // Function k has its coefficients at a[k * d] and on line index 7 + 2k, its offset one line
  // later. For k = 1 and d = 3 these are a[3] to a[5] on lines[9] and b[1] on lines[10].
  snprintf(want, sizeof want, "%f %f %f", q.a[3], q.a[4], q.a[5]);
  EXPECT_EQ(lines[9], want);
  snprintf(want, sizeof want, "%f", q.b[1]);
  EXPECT_EQ(lines[10], want);

  Quorin r;
  bool failed;
  EXPECT_EQ(captured_read_para(r, path, &failed), "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(parameters(r), parameters(q));
  EXPECT_EQ(r.dataset_path, "data/points.txt");
  // The name is not a line of its own in the file; the reader derives it from the part of the path
  // after the slash.
  EXPECT_EQ(r.dataset_name, "points.txt");
  // The functions were rounded as the file keeps them: the same keys.
  for (int k = 0; k < q.l * q.m * q.d; k++) ASSERT_EQ(r.a[k], q.a[k]) << k;
  for (int k = 0; k < q.l * q.m; k++) ASSERT_EQ(r.b[k], q.b[k]) << k;
  for (const Point& p : random_points(200, 3, 100)) {
    for (int i = 0; i < q.l; i++) {
      std::vector<float> h(q.m), g(q.m);
      q.get_hash_values(i, p.x.data(), h.data());
      r.get_hash_values(i, p.x.data(), g.data());
      // Exact float equality is meant here: with identical coefficients, offsets and summation
      // order, the results must match to the last bit.
      ASSERT_EQ(h, g);
      ASSERT_EQ(z_key(q, i, p.x), z_key(r, i, p.x));
    }
  }
  // A second read frees and replaces what the first read.
  EXPECT_EQ(captured_read_para(r, path, &failed), "");
  EXPECT_FALSE(failed);
  EXPECT_EQ(parameters(r), parameters(q));
}

TEST(QuorinParaTest, WriterRefusesAnExistingFileOrAMissingFolder) {
  Quorin q;
  init_forest(q, 100, 3, 1000, 64);
  const std::string path = temp_name("para");
  write_file(path, "x");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(q.write_para(path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Forest exists. ");
  EXPECT_EQ(read_file(path), "x");
  q.forest_folder = temp_name("nowhere/");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(q.write_para(q.forest_folder + "para"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "I could not create " + q.forest_folder +
                "para: No such file or directory.\nPerhaps no such folder " +
                q.forest_folder + "?\n");
  // A write that fails is named with the reason.
  const std::string limited = temp_name("limited");
  EXPECT_EXIT(
      {
        fflush(stdout);
        dup2(2, 1);
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim;
        lim.rlim_cur = lim.rlim_max = 1000;  // room for the message
        setrlimit(RLIMIT_FSIZE, &lim);
        const bool failed = q.write_para(limited);
        fflush(stdout);
        _exit(failed ? 0 : 2);
      },
      testing::ExitedWithCode(0),
      "^Quorin::write_para - could not write " + limited +
          ": File too large\n$");
  // A named pipe as the parameter file is an existing forest, found
  // without waiting on it.
  const std::string fifo = temp_name("para.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(q.write_para(fifo));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Forest exists. ");
}

TEST(QuorinParaTest, ReaderChecksEveryValue) {
  Quorin q;
  init_forest(q, 100, 3, 1000, 64);
  const std::string good_path = temp_name("good");
  ASSERT_FALSE(q.write_para(good_path));
  const std::vector<std::string> good = lines_of(read_file(good_path));
  // Replaces line `at` (-1: drops the lines from `drop` on).
  const struct {
    const char* name;
    int at;
    const char* line;
    int drop;
    const char* message;
  } cases[] = {
      {"empty file", -1, "", 0, "line 1 of .*: no dataset path"},
      {"no count lines", -1, "", 3, "line 4 of .*: expected \"d = <integer>\""},
      {"malformed count", 2, "n = 12x", -1, "line 3 of .*: expected \"n = <integer>\""},
      {"wrong name", 1, "b = 64", -1, "line 2 of .*: expected \"B = <integer>\""},
      {"count beyond int", 3, "d = 99999999999", -1, "line 4 of .*: expected \"d = <integer>\""},
      {"B below 1", 1, "B = 0", -1, "Quorin::read_para - B = 0 is below 1"},
      {"l below 1", 6, "l = -2", -1, "Quorin::read_para - l = -2 is below 1"},
      {"ratio below 1", 5, "ratio = 0", -1, "Quorin::read_para - ratio = 0 is below 1"},
      {"no hash function", 1, "B = 5000", -1, "Quorin::read_para - m = -1 is below 1"},
      {"too many functions", 3, "d = 2000000000", -1, "hash coefficients do not fit in memory"},
      {"short coefficients", 9, "0.5 0.25", -1, "line 10 of .*: expected the coefficients"},
      {"bad offset", 8, "x", -1, "line 9 of .*: expected the offset"},
      {"non-finite value", 7, "nan 1 2", -1, "line 8 of .*: expected the coefficients"},
      {"cut short", -1, "", 29, "line 30 of .*: expected the coefficients"},
      {"u above 30", 4, "t = 2000000000", -1, "gives u = [0-9]+, above 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = good;
    if (c.at >= 0) lines[c.at] = c.line;
    if (c.drop >= 0) lines.resize(c.drop);
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    const std::string path = temp_name(std::string("bad_") + std::to_string(&c - cases));
    write_file(path, text);
    Quorin r;
    bool failed;
    const std::string out = captured_read_para(r, path, &failed);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(testing::internal::RE::PartialMatch(out, c.message)) << out;
    EXPECT_EQ(r.a, nullptr);
    EXPECT_EQ(r.l, -1);
    EXPECT_EQ(r.u, -1);
  }
  Quorin r;
  bool failed;
  const std::string missing = temp_name("missing");
  EXPECT_EQ(captured_read_para(r, missing, &failed),
            "Could not open " + missing + ": No such file or directory.\n");
  EXPECT_TRUE(failed);
  // A named pipe is refused at once.
  const std::string fifo = temp_name("para.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(captured_read_para(r, fifo, &failed),
            "Could not open " + fifo + ": not a regular file (a named pipe).\n");
  EXPECT_TRUE(failed);
}

// A bulk-built forest of `points` in a new folder; returns the folder.
std::string built_forest(const std::vector<Point>& points, int L = 0) {
  const std::string folder = temp_name("forest");
  std::filesystem::create_directories(folder);
  const std::string file = temp_name("points.txt");
  write_file(file, point_text(points));
  Quorin q;
  // n is taken from the points themselves, so the parameters agree with the data file. L = 0
  // leaves the number of trees uncapped.
  init_forest(q, 100, 3, static_cast<int>(points.size()), 64, L);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns a string.
  EXPECT_FALSE(q.build_by_bulkload(file, folder));
  return folder;
}

std::string captured_restore(Quorin& q, const std::string& folder, bool* failed) {
  testing::internal::CaptureStdout();
  *failed = q.restore(folder);
  return testing::internal::GetCapturedStdout();
}

TEST(QuorinParaTest, RestoreOpensEveryTree) {
  // Built with the trees capped at 3: m is derived again, l is the file's.
  const std::string folder = built_forest(random_points(300, 3, 100), 3);
  Quorin q;
  bool failed;
  EXPECT_EQ(captured_restore(q, folder, &failed), "");
  ASSERT_FALSE(failed);
  // The folder was passed without a slash and one is added; the second restore passes it with a
  // slash and none is doubled.
  EXPECT_EQ(q.forest_folder, folder + "/");
  EXPECT_EQ(q.l, 3);
  // The arguments are ratio, w, n, B and d. The cap on the trees does not enter: log(300 * 3 / 64)
  // divided by about 0.495 is 5.34, so m is 6 with or without it.
  EXPECT_EQ(q.m, q.get_m(2, 4.0f, 300, 64, 3));
  for (int i = 0; i < 3; i++) {
    // ASSERT, because the lines after it dereference the pointer.
    ASSERT_NE(q.forest[i], nullptr);
    EXPECT_NE(q.forest[i]->file, nullptr);
    EXPECT_EQ(q.forest[i]->keysize, q.keywords);
    EXPECT_EQ(q.forest[i]->d, 3);
  }
  // A second restore closes the trees of the first, and so does an init
  // (its parameters would not fit them).
  EXPECT_EQ(captured_restore(q, folder + "/", &failed), "");
  EXPECT_FALSE(failed);
  EXPECT_EQ(q.forest_folder, folder + "/");
  init_forest(q, 100, 3, 3000, 64);
  EXPECT_EQ(q.forest, nullptr);
}

TEST(QuorinParaTest, RestoreRefusesWhatTheQueriesCannotUse) {
  const std::string folder = built_forest(random_points(300, 3, 100));
  Quorin q;
  bool failed;
  EXPECT_EQ(captured_restore(q, "", &failed), "Quorin::restore - no folder given\n");
  EXPECT_TRUE(failed);
  // A folder ending in a backslash is used as it is.
  EXPECT_EQ(captured_restore(q, folder + "\\", &failed),
            "Could not open " + folder + "\\para: No such file or directory.\n");
  EXPECT_TRUE(failed);
  // A tree whose header disagrees with the parameter file.
  const struct {
    int offset;
    const char* message;
  } cases[] = {
      {12, "Quorin::restore - tree 1 has keysize 1 and d 3, the forest [0-9]+ and 3\n"},
      {16, "Quorin::restore - tree 1 has keysize [0-9]+ and d 4, the forest [0-9]+ and 3\n"},
  };
  const std::string tree_file = folder + "/1.quorin";
  const std::string original = read_file(tree_file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string bytes = original;
    const int value = c.offset == 12 ? 1 : 4;
    bytes.replace(c.offset, 4, le32(value));
    write_file(tree_file, bytes);
    Quorin r;
    const std::string out = captured_restore(r, folder, &failed);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(testing::internal::RE::FullMatch(out, c.message)) << out;
    EXPECT_EQ(r.forest, nullptr);
  }
  write_file(tree_file, original);
}

using QuorinParaDeathTest = FreshProcessDeathTest;

TEST_F(QuorinParaDeathTest, RestoreEndsTheProgramOnAMissingTree) {
  const std::string folder = built_forest(random_points(300, 3, 100));
  // With 300 points, d = 3 and B = 64 there are ceil(sqrt(14.06)) = 4 trees, numbered from 0, so
  // tree 2 is one that restore has to open.
  std::filesystem::remove(folder + "/2.quorin");
  Quorin q;
  // Unlike a header mismatch, which restore returns as a failure, a missing tree file ends the
  // process, so the call runs inside the death-test macro.
  EXPECT_FATAL(q.restore(folder), "tree file .*/forest/2.quorin does not exist");
}

}  // namespace

/*
 * Runs the knn_scan binary on small generated files and compares its printed neighbours with a
 * brute-force search done here. Objects are made in memory, written as text that reads back to the
 * same floats, and scaled here just as the tool scales them, so ids and distances can be compared
 * for exact equality. The fixture gives each test a folder for its files, and parse_scan turns the
 * output into one result per query. Further tests cover the limits on objects and queries, and the
 * messages for bad input.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

#include "tests/process.h"

namespace {

using Vec = std::vector<float>;

// The three distances written out again from their definitions.
double l5_pow(const Vec& a, const Vec& b) {
  // The rounding steps matter, since results are compared bit for bit: the difference is a float,
  // the power is taken in double, each term is narrowed to float, and the sum is kept in double.
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); i++) {
    float d = std::fabs(a[i] - b[i]);
    sum += static_cast<float>(std::pow(static_cast<double>(d), 5.0));
  }
  return std::pow(sum, 0.2);
}

double l5_mul(const Vec& a, const Vec& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); i++) {
    float d = std::fabs(a[i] - b[i]);
    // The fifth power is built as d * (d^2)^2 from float products, so its last bits can differ
    // from those of l5_pow and the two need separate references.
    float s = d * d;
    s = s * s;
    sum += d * s;
  }
  return std::pow(sum, 0.2);
}

double chebyshev(const Vec& a, const Vec& b) {
  // Starting from 0 is right because absolute differences are never negative. Widening the float
  // result to double on return is exact.
  float m = 0.0f;
  for (size_t i = 0; i < a.size(); i++) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

constexpr int kDim = 4;

// Three clusters of values in [0, 1] plus exact duplicates; printed with 9
// significant digits, which read back as the same floats.
std::vector<Vec> clustered_objects(int n, unsigned state) {
  // The sequence depends on `state` alone, so a given seed yields the same objects in each run.
  // The unsigned arithmetic wraps around by definition.
  std::vector<Vec> objs;
  const float centres[3][kDim] = {
      {0.1f, 0.2f, 0.6f, 0.1f}, {0.7f, 0.1f, 0.1f, 0.1f}, {0.25f, 0.25f, 0.25f, 0.25f}};
  for (int i = 0; i < n; i++) {
    state = state * 1103515245u + 12345u;
    // About one object in five copies an earlier one. At this point objs holds exactly i entries,
    // so state % i is a valid index, and i > 3 ensures there is something to copy.
    if (i > 3 && state % 5 == 0) {
      objs.push_back(objs[state % i]);
      continue;
    }
    Vec v(kDim);
    for (int j = 0; j < kDim; j++) {
      state = state * 1103515245u + 12345u;
      // Adds an offset from 0 to 0.0999 to the cluster centre, so a centre of 0.7 gives values up
      // to about 0.8. The upper bits are used because the low bits of such a generator repeat
      // after short periods.
      v[j] = centres[i % 3][j] + static_cast<float>((state >> 16) % 1000) * 1e-4f;
    }
    objs.push_back(v);
  }
  return objs;
}

std::string to_text(const std::vector<Vec>& objs) {
  std::string s;
  char buf[32];
  for (const Vec& v : objs) {
    for (int j = 0; j < kDim; j++) {
      snprintf(buf, sizeof buf, j ? " %.9g" : "%.9g", v[j]);
      s += buf;
    }
    s += '\n';
  }
  return s;
}

// Takes the objects by value, so the caller's unscaled set stays intact for the next case. The
// product is a float product, as in the tool.
std::vector<Vec> scaled(std::vector<Vec> objs, float scale) {
  for (Vec& v : objs) for (float& x : v) x = x * scale;
  return objs;
}

// Neighbours stay in the order printed, so their positions can be checked as ranks.
struct QueryResult {
  std::vector<std::pair<int, double>> neighbours;  // id, distance
};

// Parses the scan's output; fails the test on any line out of format.
std::vector<QueryResult> parse_scan(const std::string& out, int* header_k,
                                    int* scan_queries) {
  std::vector<QueryResult> results;
  std::istringstream in(out);
  std::string line;
  EXPECT_TRUE(std::getline(in, line));
  std::istringstream head(line);
  std::string w, key;
  head >> w;
  EXPECT_EQ(w, "#");
  // The rest of the header is read as name and value pairs, of which k alone is kept. If it is
  // absent, *header_k keeps the caller's value.
  while (head >> key >> w) {
    if (key == "k") *header_k = std::atoi(w.c_str());
  }
  while (std::getline(in, line)) {
    std::istringstream words(line);
    words >> w;
    // The scan line closes the output, so a further line after it is an error.
    if (w == "scan") {
      double total, per;
      words >> *scan_queries >> total >> per;
      EXPECT_GE(total, 0.0);
      EXPECT_FALSE(std::getline(in, line)) << "text after the scan line";
      break;
    }
    EXPECT_EQ(w, "query") << line;
    size_t index, count;
    double seconds;
    words >> index >> count >> seconds;
    // Queries must be numbered from 0 without gaps, which makes the position in `results` the
    // query's index.
    EXPECT_EQ(index, results.size());
    QueryResult r;
    // Reading stops early if the output ends, and the size check after the loop then reports the
    // shortfall.
    for (size_t i = 0; i < count && std::getline(in, line); i++) {
      std::istringstream nl(line);
      int id;
      std::string dist;
      nl >> id >> dist;
      r.neighbours.emplace_back(id, std::strtod(dist.c_str(), nullptr));
    }
    EXPECT_EQ(r.neighbours.size(), count);
    results.push_back(r);
  }
  return results;
}

// Gives each test a folder named after the process id, so test processes running at the same time
// do not share files. The folder is made before each test and removed after it.
class KnnScanTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "knn_scan_test_" + std::to_string(getpid());
    mkdir(dir_.c_str(), 0755);
  }
  void TearDown() override { system(("rm -rf " + shell_quoted(dir_)).c_str()); }

  std::string file(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    write_file(path, text);
    return path;
  }

  // The arguments become part of a command line, so callers must quote paths themselves.
  ProcessRun scan(const std::string& args) {
    return run_command(std::string(KNN_SCAN_BIN) + " " + args);
  }

  std::string dir_;
};

}  // namespace

TEST_F(KnnScanTest, MatchesAnIndependentBruteForce) {
  const std::vector<Vec> data = clustered_objects(60, 1);
  std::vector<Vec> queries = clustered_objects(9, 99);
  queries.push_back(data[17]);  // a query with duplicates of itself around
  const std::string data_path = file("data.txt", to_text(data));
  const std::string query_path = file("queries.txt", to_text(queries));

  // One run of the tool with its reference function. The values of k cover a single neighbour,
  // exactly all 60 objects, and 75, which is more than there are and must yield 60.
  struct Case {
    const char* distance;
    float scale;
    int k;
    double (*dist)(const Vec&, const Vec&);
  };
  const Case cases[] = {
      {"l5pow", 1000.0f, 1, l5_pow},    {"l5pow", 1000.0f, 10, l5_pow},
      {"l5pow", 1000.0f, 75, l5_pow},   {"l5mul", 1000.0f, 10, l5_mul},
      {"chebyshev", 1.0f, 10, chebyshev}, {"chebyshev", 1000.0f, 60, chebyshev},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.distance) + " k " + std::to_string(c.k));
    char args[128];
    // The format ends in a blank, which separates the options from the quoted data path appended
    // to it.
    snprintf(args, sizeof args, "--dim %d --scale %g --distance %s --k %d ",
             kDim, c.scale, c.distance, c.k);
    ProcessRun run = scan(args + shell_quoted(data_path) + " " + shell_quoted(query_path));
    ASSERT_EQ(run.exit_code, 0) << run.out;
    int k = 0, scanned = 0;
    std::vector<QueryResult> got = parse_scan(run.out, &k, &scanned);
    EXPECT_EQ(k, c.k);
    EXPECT_EQ(scanned, static_cast<int>(queries.size()));
    // Must stop the test on a mismatch, because the loop below indexes `got` by query number.
    ASSERT_EQ(got.size(), queries.size());

    const std::vector<Vec> d = scaled(data, c.scale);
    const std::vector<Vec> q = scaled(queries, c.scale);
    for (size_t i = 0; i < q.size(); i++) {
      std::vector<std::pair<double, int>> all;
      // Pairs sort by distance first and id second, which is the tool's rule for ties: duplicates
      // at equal distance appear with the lower id first.
      for (size_t j = 0; j < d.size(); j++) all.emplace_back(c.dist(q[i], d[j]), j);
      std::sort(all.begin(), all.end());
      all.resize(std::min<size_t>(c.k, all.size()));
      ASSERT_EQ(got[i].neighbours.size(), all.size()) << "query " << i;
      for (size_t r = 0; r < all.size(); r++) {
        EXPECT_EQ(got[i].neighbours[r].first, all[r].second) << i << " " << r;
        // Plain equality is intended: the 17 printed digits restore the exact double, so a
        // difference in the last bit counts as a failure.
        EXPECT_EQ(got[i].neighbours[r].second, all[r].first) << i << " " << r;
      }
    }
  }
}

TEST_F(KnnScanTest, FirstObjectsOnlyWithNAndQueries) {
  const std::vector<Vec> data = clustered_objects(30, 5);
  const std::string path = file("data.txt", to_text(data));
  // The data file as its own query file, as the stand-alone programs do.
  ProcessRun run = scan("--dim 4 --n 20 --queries 3 --k 2 " + shell_quoted(path) + " " +
                     shell_quoted(path));
  ASSERT_EQ(run.exit_code, 0) << run.out;
  int k = 0, scanned = 0;
  std::vector<QueryResult> got = parse_scan(run.out, &k, &scanned);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); i++) {
    ASSERT_EQ(got[i].neighbours.size(), 2u);
    EXPECT_EQ(got[i].neighbours[0].second, 0.0);  // itself, or a duplicate
    // Ties go to the lower id, and object i is itself at distance 0, so the first neighbour cannot
    // have an id above i.
    EXPECT_LE(got[i].neighbours[0].first, static_cast<int>(i));
    // The file holds 30 objects, so ids from 20 on would show that --n was ignored.
    for (auto [id, dist] : got[i].neighbours) EXPECT_LT(id, 20);
  }
}

TEST_F(KnnScanTest, BadInputsEndWithAMessageAndExitCode1) {
  // Two objects of four values. The same eight values serve the other cases: they do not divide by
  // 3, and they fall short of 3 objects.
  const std::string good = file("good.txt", "1 2 3 4\n5 6 7 8\n");
  struct Case {
    const char* name;
    std::string args;
    const char* message;
  };
  // The usage cases are turned down while the options are parsed, before a file is opened; the
  // others fail while loading.
  const Case cases[] = {
      {"missing file", "--dim 4 " + shell_quoted(dir_ + "/none.txt") + " " + shell_quoted(good),
       "knn_scan - cannot open"},
      {"not a number", "--dim 4 " + shell_quoted(good) + " " + shell_quoted(file("bad.txt", "1 2 x3 4\n")),
       "is not a number"},
      {"partial object", "--dim 3 " + shell_quoted(good) + " " + shell_quoted(good),
       "not a multiple of 3"},
      {"too few objects", "--dim 4 --n 3 " + shell_quoted(good) + " " + shell_quoted(good),
       "2 objects of 4 values, 3 needed"},
      {"k of 0", "--k 0 " + shell_quoted(good) + " " + shell_quoted(good), "usage: knn_scan"},
      {"unknown distance", "--distance l2 " + shell_quoted(good) + " " + shell_quoted(good),
       "usage: knn_scan"},
      {"one file", shell_quoted(good), "usage: knn_scan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessRun run = scan(c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
  }
}

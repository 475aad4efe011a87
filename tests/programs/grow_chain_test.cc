// query_grow's four configurations as users chain them, on generated
// full-size data sets: a build program, then query_grow against the index
// it left. Each report's radius line is the brute-force scan's average k-th
// distance over the same 500 queries, and its cost lines are those of the
// same queries replayed in process. An FFT query grows its box one distance
// unit per step to hundreds of units and verifies thousands of objects, so
// the counted FFT run (k 2) skips the replay, and the bare-table one asks
// for k 1, which each query's own copy answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/data_reader.h"
#include "index/metric_index.h"
#include "tests/programs/program_test_util.h"

namespace {

constexpr int32_t kQueries = 500;

struct Dataset {
  const char* file;
  const char* kind;
  int32_t n, dim;
  float scale;
  const char* scan_scale;
  const char* scan_distance;
  DistanceFunction distance;
  double cell_width;
  int32_t bits, cell_bound;
};

const Dataset kColours = {"colors16.ascii", "colour", 112682, 16, 1000.0f,
                          "1000", "l5mul", DistanceFunction::kL5Mul, 5.0, 10,
                          800};
const Dataset kFft = {"FFT.data", "fft", 581012, 55, 1.0f, "1", "chebyshev",
                      DistanceFunction::kChebyshev, 0.0, 14, 10000};

class GrowChain : public testing::Test {
 protected:
  void prepare(const Dataset& d) {
    d_ = &d;
    generate(w_, d.file, d.kind, d.n, d.dim);
    queries_ = make_objects(
        read_values(w_.file(std::string("data/") + d.file),
                    static_cast<int64_t>(kQueries) * d.dim, d.scale, "data file"),
        d.dim);
  }

  void build(const std::string& program, int32_t num_piv) {
    const ProgramRun b = run_program(
        w_, program, {"64", "", std::to_string(num_piv), "build.txt", ""});
    ASSERT_EQ(b.exit_code, 0) << tail(b.out);
  }

  // A bare pivot table of `count` dataset objects, in dataset units.
  void write_bare_table(int32_t count) {
    const std::vector<std::string> data =
        read_lines(w_.file(std::string("data/") + d_->file));
    std::string bare;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t id = 1 + i * (d_->n / count);
      bare += std::to_string(id) + " " + std::to_string(d_->dim) + " " +
              data[id] + "\n";
    }
    write_file(w_.file("index/ptable.txt"), bare);
  }

  // Runs `program` and checks its five report lines.
  void query(const std::string& program, PivotTableLayout layout,
             int32_t num_piv, int32_t cache, int32_t k, int32_t r0,
             const NeighbourLists& scan, bool replay = true) {
    SCOPED_TRACE(program + " r0 " + std::to_string(r0));
    const std::string result = "grow_r" + std::to_string(r0) + ".txt";
    const ProgramRun q = run_program(
        w_, program,
        {std::to_string(cache), std::to_string(k),
         layout == PivotTableLayout::kBare ? std::to_string(num_piv) : "x",
         result, std::to_string(r0)});
    ASSERT_EQ(q.exit_code, 0) << tail(q.out);
    EXPECT_EQ(q.out, "") << "query_grow prints nothing";

    double scan_sum = 0;
    for (const auto& list : scan) scan_sum += list[k - 1].dist;
    const std::vector<std::string> lines = read_lines(w_.file("results/" + result));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "************cachesize=" + std::to_string(cache) +
                            "*****k=" + std::to_string(k) + "******");
    EXPECT_GE(std::stod(lines[1]), 0.0);
    EXPECT_EQ(lines[4], "radius:" + stream_text(scan_sum / kQueries));
    // Every verified object is one distance and one cache access, a miss
    // counting twice; the tree adds a few thousand node reads at most.
    EXPECT_LE(std::stod(lines[2]), 2 * std::stod(lines[3]) + 3000);
    if (!replay) return;

    OpenedIndex opened(w_, layout, num_piv, d_->scale, d_->dim, cache,
                       d_->cell_width, d_->bits, d_->distance);
    opened.index.cell_bound = d_->cell_bound;
    double accesses = 0, distcmps = 0, radius = 0;
    for (const Object& o : queries_) {
      block_reads = 0;
      opened.cache.clear();
      distcmp = 0;
      radius += opened.index.knn_grow(o, k, r0);
      accesses += opened.cache.page_faults + block_reads;
      distcmps += distcmp;
    }
    EXPECT_EQ(radius, scan_sum);
    EXPECT_EQ(lines[2], stream_text(accesses / kQueries));
    EXPECT_EQ(lines[3], stream_text(distcmps / kQueries));
  }

  NeighbourLists scan(int32_t k) {
    return run_scan(w_, d_->file, d_->dim, d_->scan_scale, d_->scan_distance, k,
                    kQueries);
  }

  WorkDir w_;
  const Dataset* d_ = nullptr;
  std::vector<Object> queries_;
};

TEST_F(GrowChain, ColoursSelectedThenCounted) {
  prepare(kColours);
  ASSERT_NO_FATAL_FAILURE(build("build_select_colors", 5));
  const NeighbourLists s = scan(10);
  for (int32_t r0 : {0, 1, 3})
    query("query_grow_colors", PivotTableLayout::kCounted, 0, 100, 10, r0, s);
}

TEST_F(GrowChain, ColoursBareTableThenNocount) {
  prepare(kColours);
  write_bare_table(6);
  ASSERT_NO_FATAL_FAILURE(build("build_load_colors", 6));
  query("query_grow_colors_nocount", PivotTableLayout::kBare, 6, 50, 5, 1,
        scan(5));
}

TEST_F(GrowChain, FftSelectedThenCounted) {
  prepare(kFft);
  ASSERT_NO_FATAL_FAILURE(build("build_select_fft", 5));
  query("query_grow_fft", PivotTableLayout::kCounted, 0, 64, 2, 0, scan(2),
        false);
}

TEST_F(GrowChain, FftBareTableThenNocount) {
  prepare(kFft);
  write_bare_table(4);
  ASSERT_NO_FATAL_FAILURE(build("build_load_fft", 4));
  // Every query is a stored object: its nearest neighbour is itself, at 0.
  const NeighbourLists own(kQueries, std::vector<Neighbour>(1));
  query("query_grow_fft_nocount", PivotTableLayout::kBare, 4, 64, 1, 2, own);
}

}  // namespace

// The FFT build programs on a generated full-size data set (581012 objects
// of 55 values). Slow: each test generates the data set and runs a build.
// The built index is then opened in process as a query program would open it
// and searched: with integer values and the Chebyshev distance the cell
// bounds are exact, so the search must find the scan's neighbours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/data_reader.h"
#include "index/hilbert.h"
#include "index/metric_index.h"
#include "tests/programs/program_test_util.h"

namespace {

constexpr int32_t kN = 581012;
constexpr int32_t kDim = 55;
constexpr int32_t kSamples = 581;
constexpr int32_t kQueries = 20;
const char kData[] = "FFT.data";

class FftBuild : public testing::Test {
 protected:
  void SetUp() override {
    generate(w_, kData, "fft", kN, kDim);
    objects_ = make_objects(
        read_values(w_.file(std::string("data/") + kData),
                    static_cast<int64_t>(kN) * kDim, 1.0f, "data file"),
        kDim);
  }

  // Runs `program` asking for `num_piv` pivots; checks its report and its
  // key size line.
  void run_build(const std::string& program, int32_t num_piv, int32_t kept) {
    const ProgramRun b = run_program(
        w_, program, {"64", "x", std::to_string(num_piv), "r", "y"});
    ASSERT_EQ(b.exit_code, 0) << tail(b.out);
    EXPECT_NE(
        b.out.find("keysize:" + std::to_string(key_size(kept, 14)) + "\n"),
        std::string::npos);
    const std::vector<std::string> lines = read_lines(w_.file("results/r"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "*****************bulilding index***********num_piv=" +
                            std::to_string(num_piv) + "***************");
    EXPECT_GT(std::stod(lines[1]), 0.0);
    EXPECT_EQ(lines[2], stream_text(static_cast<double>(kN) * kept));
    EXPECT_GE(std::stod(lines[3]), 0.0);
  }

  // Opens the index with the FFT grid and checks knn_deferred against the
  // brute-force scan for the first kQueries objects.
  void expect_searchable(PivotTableLayout layout, int32_t num_piv) {
    OpenedIndex opened(w_, layout, num_piv, 1.0f, kDim, 64, 0.0, 14,
                       DistanceFunction::kChebyshev);
    const std::vector<Object> queries(objects_.begin(),
                                      objects_.begin() + kQueries);
    const QueryTotals t = replay_queries(opened, queries, 10);
    expect_exact_neighbours(
        parse_result_blocks(t.out),
        run_scan(w_, kData, kDim, "1", "chebyshev", 10, kQueries), 10,
        objects_, DistanceFunction::kChebyshev);
  }

  WorkDir w_;
  std::vector<Object> objects_;
};

TEST_F(FftBuild, SelectedPivots) {
  MetricIndex sel;
  sel.distance_function = DistanceFunction::kChebyshev;
  sel.num_cand = 30;
  sel.num_piv = 5;
  testing::internal::CaptureStdout();
  sel.select_pivots(objects_.data(), objects_.data(), kSamples, kSamples);
  testing::internal::GetCapturedStdout();

  ASSERT_NO_FATAL_FAILURE(run_build("build_select_fft", 5, sel.num_piv));
  const PivotTable t = read_counted_table(w_.file("index/ptable.txt"), kDim);
  ASSERT_EQ(t.count, sel.num_piv);
  for (int32_t i = 0; i < t.count; ++i)
    EXPECT_EQ(t.pivots[i].id, sel.pivots[i].id) << "pivot " << i;
  expect_keys_from_pivots(w_.file("index/bulkload.txt"), objects_, t.pivots,
                          0.0, 14, 997, DistanceFunction::kChebyshev);
  expect_searchable(PivotTableLayout::kCounted, 0);
}

TEST_F(FftBuild, FirstCandidates) {
  MetricIndex sel;
  sel.distance_function = DistanceFunction::kChebyshev;
  sel.num_cand = 30;
  sel.select_candidates(objects_.data(), kSamples);

  ASSERT_NO_FATAL_FAILURE(run_build("build_select_fft_first", 5, 5));
  const PivotTable t = read_counted_table(w_.file("index/ptable.txt"), kDim);
  ASSERT_EQ(t.count, 5);
  for (int32_t i = 0; i < 5; ++i)
    EXPECT_EQ(t.pivots[i].id, sel.candidates[i].id) << "pivot " << i;
  expect_keys_from_pivots(w_.file("index/bulkload.txt"), objects_, t.pivots,
                          0.0, 14, 997, DistanceFunction::kChebyshev);
  expect_searchable(PivotTableLayout::kCounted, 0);
}

TEST_F(FftBuild, BareTableAtScaleOne) {
  const std::vector<std::string> data = read_lines(w_.file("data/FFT.data"));
  const int32_t ids[] = {11, 4000, 123456, 300000, 450001, 581011, 7};
  std::string bare;
  for (int32_t id : ids) bare += std::to_string(id) + " 55 " + data[id] + "\n";
  write_file(w_.file("index/ptable.txt"), bare);

  ASSERT_NO_FATAL_FAILURE(run_build("build_load_fft", 6, 6));
  EXPECT_EQ(read_file(w_.file("index/ptable.txt")), bare);
  std::vector<Object> pivots;
  for (int32_t i = 0; i < 6; ++i) pivots.push_back(objects_[ids[i]]);
  expect_keys_from_pivots(w_.file("index/bulkload.txt"), objects_, pivots, 0.0,
                          14, 997, DistanceFunction::kChebyshev);
  expect_searchable(PivotTableLayout::kBare, 6);
}

}  // namespace

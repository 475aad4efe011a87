// The colour programs as users chain them, on a generated full-size data
// set: a build, then a query program against the index it left, checked
// against the brute-force scan for all 500 queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/data_reader.h"
#include "index/hilbert.h"
#include "index/metric_index.h"
#include "tests/programs/program_test_util.h"

namespace {

constexpr int32_t kN = 112682;
constexpr int32_t kDim = 16;
constexpr int32_t kQueries = 500;
const char kData[] = "colors16.ascii";

const char kBuildHeader[] =
    "*****************bulilding index***********num_piv=";

std::vector<Object> colour_objects(const WorkDir& w) {
  return make_objects(
      read_values(w.file(std::string("data/") + kData),
                  static_cast<int64_t>(kN) * kDim, 1000.0f, "data file"),
      kDim);
}

// The four report lines of a build that requested `requested` pivots and
// computed the keys over `kept` of them.
void expect_build_report(const std::vector<std::string>& lines,
                         int32_t requested, int32_t kept) {
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            kBuildHeader + std::to_string(requested) + "***************");
  EXPECT_GT(std::stod(lines[1]), 0.0);
  // The key computation is the build's only distance work.
  EXPECT_EQ(lines[2], stream_text(static_cast<double>(kN) * kept));
  EXPECT_GE(std::stod(lines[3]), 0.0);
}

// The six report lines and the standard output of a query run: the costs
// and lists of the same queries replayed in process on the same index, and
// the average k-th distance of the scan.
void expect_query_run(const WorkDir& w, const ProgramRun& run,
                      const std::string& result, OpenedIndex& opened,
                      int32_t cache, int32_t k,
                      const std::vector<Object>& objects,
                      const NeighbourLists& scan) {
  ASSERT_EQ(run.exit_code, 0) << tail(run.out);
  expect_exact_neighbours(parse_result_blocks(run.out), scan, k, objects, DistanceFunction::kL5Mul);
  const QueryTotals t = replay_queries(
      opened, std::vector<Object>(objects.begin(), objects.begin() + kQueries),
      k);
  EXPECT_TRUE(run.out == t.out) << "the printed lists differ";
  const std::vector<std::string> lines =
      read_lines(w.file("results/" + result));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "************cachesize=" + std::to_string(cache) +
                          "*****k=" + std::to_string(k) + "******");
  EXPECT_GE(std::stod(lines[1]), 0.0);
  EXPECT_EQ(lines[2], stream_text(t.reads / kQueries));
  EXPECT_EQ(lines[3], stream_text(t.page_faults / kQueries));
  EXPECT_EQ(lines[4], stream_text(t.distcmp / kQueries));
  double sum = 0;
  for (const auto& list : scan) sum += list[k - 1].dist;
  EXPECT_EQ(lines[5], "radius:" + stream_text(sum / kQueries));
  EXPECT_EQ(sum, t.radius);
}

std::string keysize_line(int32_t num_piv, int32_t bits) {
  return "keysize:" + std::to_string(key_size(num_piv, bits)) + "\n";
}

// The selection trace: "pos score" lines, the last one with pos -1 when the
// selection ran out of candidates that raise the score.
std::vector<std::string> trace_lines(const std::string& out) {
  std::vector<std::string> trace;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("reading object", 0) == 0 || line.rfind("keysize:", 0) == 0)
      continue;
    trace.push_back(line);
  }
  return trace;
}

TEST(ColourChain, SelectionKeepingFewerPivotsThenCountedQuery) {
  WorkDir w;
  generate(w, kData, "colour", kN, kDim);
  // 31 pivots asked of 30 candidates: the selection keeps fewer. Arguments
  // 2 and 5 are ignored whatever their text.
  const ProgramRun b = run_program(
      w, "build_select_colors", {"100", "not a number", "31", "sel.txt", ""});
  ASSERT_EQ(b.exit_code, 0) << tail(b.out);
  const PivotTable t = read_counted_table(w.file("index/ptable.txt"), kDim);
  ASSERT_GE(t.count, 1);
  ASSERT_LE(t.count, 30);
  expect_build_report(read_lines(w.file("results/sel.txt")), 31, t.count);
  EXPECT_NE(b.out.find(keysize_line(t.count, 10)), std::string::npos);
  const std::vector<std::string> trace = trace_lines(b.out);
  ASSERT_EQ(trace.size(), static_cast<size_t>(t.count) + 1);
  EXPECT_EQ(trace.back().rfind("-1 ", 0), 0u) << trace.back();

  const std::vector<Object> objects = colour_objects(w);
  expect_keys_from_pivots(w.file("index/bulkload.txt"), objects, t.pivots, 5.0,
                          10, 97, DistanceFunction::kL5Mul);

  const ProgramRun q = run_program(w, "query_best_first_colors",
                                   {"100", "10", "ignored", "q.txt", "x"});
  {
    OpenedIndex opened(w, PivotTableLayout::kCounted, 0, 1000.0f, kDim, 100,
                       5.0, 9, DistanceFunction::kL5Mul);
    expect_query_run(w, q, "q.txt", opened, 100, 10, objects,
                     run_scan(w, kData, kDim, "1000", "l5mul", 10, kQueries));
  }
  const std::vector<std::string> report = read_lines(w.file("results/q.txt"));

  // Argument 3 of the counted configuration and argument 5 change nothing.
  const ProgramRun again = run_program(w, "query_best_first_colors",
                                       {"100", "10", "-7", "q2.txt", "0"});
  ASSERT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, q.out);
  std::vector<std::string> report2 = read_lines(w.file("results/q2.txt"));
  ASSERT_EQ(report2.size(), 6u);
  report2[1] = report[1];  // the time
  EXPECT_EQ(report2, report);

  // A second run appends its block to the same result file.
  ASSERT_EQ(
      run_program(w, "query_best_first_colors", {"3", "1", "", "q.txt", ""})
          .exit_code,
      0);
  const std::vector<std::string> both = read_lines(w.file("results/q.txt"));
  ASSERT_EQ(both.size(), 12u);
  EXPECT_EQ(both[6], "************cachesize=3*****k=1******");
}

TEST(ColourChain, BareTableBuildThenNocountQuery) {
  WorkDir w;
  generate(w, kData, "colour", kN, kDim);
  // A bare table of 9 pivots in dataset units, laid out with mixed white
  // space; 7 are asked for, so the last two are never read.
  const std::vector<std::string> data =
      read_lines(w.file("data/colors16.ascii"));
  const int32_t ids[] = {3, 500, 1234, 7777, 20000, 33333, 50001, 80000, 99999};
  std::string bare;
  for (int32_t id : ids)
    bare += std::to_string(id) + "\n16\t" + data[id] + "\n";
  write_file(w.file("index/ptable.txt"), bare);

  const ProgramRun b =
      run_program(w, "build_load_colors", {"50", "", "7", "load.txt", "?"});
  ASSERT_EQ(b.exit_code, 0) << tail(b.out);
  expect_build_report(read_lines(w.file("results/load.txt")), 7, 7);
  EXPECT_NE(b.out.find(keysize_line(7, 10)), std::string::npos);
  EXPECT_EQ(read_file(w.file("index/ptable.txt")), bare) << "table rewritten";

  // The pivots are the table's first 7 objects times 1000.
  const std::vector<Object> objects = colour_objects(w);
  std::vector<Object> pivots;
  for (int32_t i = 0; i < 7; ++i) pivots.push_back(objects[ids[i]]);
  expect_keys_from_pivots(w.file("index/bulkload.txt"), objects, pivots, 5.0,
                          10, 89, DistanceFunction::kL5Mul);

  // 3-word keys (10 bits), where the query's 9 bits would give 2.
  const ProgramRun q = run_program(w, "query_best_first_colors_nocount",
                                   {"50", "5", "7", "n.txt", "whatever"});
  OpenedIndex opened(w, PivotTableLayout::kBare, 7, 1000.0f, kDim, 50, 5.0, 9,
                     DistanceFunction::kL5Mul);
  expect_query_run(w, q, "n.txt", opened, 50, 5, objects,
                   run_scan(w, kData, kDim, "1000", "l5mul", 5, kQueries));
}

TEST(ColourChain, FirstCandidatesBuildThenCountedQuery) {
  WorkDir w;
  generate(w, kData, "colour", kN, kDim);
  const ProgramRun b = run_program(w, "build_select_colors_first",
                                   {"20", "1", "10", "first.txt", "2"});
  ASSERT_EQ(b.exit_code, 0) << tail(b.out);
  const PivotTable t = read_counted_table(w.file("index/ptable.txt"), kDim);
  ASSERT_EQ(t.count, 10);
  expect_build_report(read_lines(w.file("results/first.txt")), 10, 10);
  EXPECT_NE(b.out.find(keysize_line(10, 10)), std::string::npos);
  EXPECT_GE(trace_lines(b.out).size(), 1u) << "the selection trace is printed";

  // The pivots are the first ten candidates, whatever the greedy rounds
  // chose; the keys come from them as the table holds them.
  const std::vector<Object> objects = colour_objects(w);
  MetricIndex sel;
  sel.distance_function = DistanceFunction::kL5Mul;
  sel.num_cand = 30;
  sel.select_candidates(objects.data(), 1126);
  for (int32_t i = 0; i < 10; ++i)
    EXPECT_EQ(t.pivots[i].id, sel.candidates[i].id) << "pivot " << i;
  expect_keys_from_pivots(w.file("index/bulkload.txt"), objects, t.pivots, 5.0,
                          10, 101, DistanceFunction::kL5Mul);

  // Arguments 2 and 5 leave every file as it was.
  const std::vector<std::string> files = {"index/nasa.b", "index/nasa.raf",
                                          "index/ptable.txt",
                                          "index/bulkload.txt"};
  std::vector<std::string> before;
  for (const auto& f : files) before.push_back(read_file(w.file(f)));
  const ProgramRun b2 = run_program(w, "build_select_colors_first",
                                    {"20", "-1e9", "10", "first2.txt", "abc"});
  ASSERT_EQ(b2.exit_code, 0);
  EXPECT_EQ(b2.out, b.out);
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(read_file(w.file(files[i])) == before[i]) << files[i];
  std::vector<std::string> r1 = read_lines(w.file("results/first.txt"));
  std::vector<std::string> r2 = read_lines(w.file("results/first2.txt"));
  ASSERT_EQ(r2.size(), 4u);
  r1.pop_back();  // the build time
  r2.pop_back();
  EXPECT_EQ(r1, r2);

  // Keys of 4 words from the build's 10 bits, where the query's 9 bits
  // would give 3: they are decoded with the key size of the tree file.
  const ProgramRun q =
      run_program(w, "query_best_first_colors", {"20", "3", "", "q.txt", ""});
  OpenedIndex opened(w, PivotTableLayout::kCounted, 0, 1000.0f, kDim, 20, 5.0,
                     9, DistanceFunction::kL5Mul);
  expect_query_run(w, q, "q.txt", opened, 20, 3, objects,
                   run_scan(w, kData, kDim, "1000", "l5mul", 3, kQueries));
}

}  // namespace

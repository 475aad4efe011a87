// The forest's nearest-neighbour walk against a brute-force scan over the
// same points: 100,000 clustered points of 16 coordinates (B = 1024,
// ratio 2, all trees), 500 queries from the same clusters, k = 10.
//
// Usage: forest_knn_bench FOLDER
// The forest lives in FOLDER/forest; it is built there (by bulk load, from
// FOLDER/points.txt) unless it exists. Prints the forest's parameters and
// one row per tree count L: recall against the brute-force k nearest,
// result slots filled, nodes and block reads per query, time per query
// beside the scan's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "forest/bench/clustered_points.h"
#include "forest/quorin.h"
#include "storage/block_file.h"
#include "storage/utils.h"

namespace {

namespace cp = clustered_points;

constexpr int kQueries = 500;
constexpr int kK = 10;
constexpr int kB = 1024;
constexpr int kRatio = 2;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The k smallest squared distances from q to the points, ascending. The
// sums fit 32 bits (at most 16 * 2000^2), which lets the compiler vectorise
// them: the baseline is a fast scan.
void scan(const std::vector<int32_t>& points, const int32_t* q, int64_t* best) {
  std::fill(best, best + kK, INT64_MAX);
  const size_t n = points.size() / cp::kDim;
  for (size_t i = 0; i < n; i++) {
    const int32_t* p = &points[i * cp::kDim];
    int32_t s = 0;
    for (int j = 0; j < cp::kDim; j++) {
      int32_t diff = p[j] - q[j];
      s += diff * diff;
    }
    if (s >= best[kK - 1]) continue;
    int at = kK - 1;
    while (at > 0 && best[at - 1] > s) {
      best[at] = best[at - 1];
      at--;
    }
    best[at] = s;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    printf("usage: forest_knn_bench FOLDER\n");
    return 1;
  }
  const std::string folder = std::string(argv[1]) + "/";
  const std::string forest_folder = folder + "forest/";

  if (!std::filesystem::exists(forest_folder + "para")) {
    std::filesystem::create_directories(forest_folder);
    const std::string points_path = folder + "points.txt";
    if (!cp::write_point_file(points_path, cp::kStored)) {
      printf("cannot write %s\n", points_path.c_str());
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    Quorin builder;
    builder.quiet = 10;
    builder.init(cp::kRange, cp::kDim, cp::kStored, kB, 0, kRatio);
    if (builder.build_by_bulkload(points_path, forest_folder)) return 1;
    printf("bulk build: %.1f s\n", seconds_since(start));
  }
  Quorin forest;
  forest.quiet = 10;
  if (forest.restore(forest_folder)) return 1;
  printf("forest: n %d, d %d, B %d, ratio %d: l %d, m %d, u %d, key words %d\n", forest.n,
         forest.d, forest.B, forest.ratio, forest.l, forest.m, forest.u, forest.keywords);

  std::vector<int32_t> points(static_cast<size_t>(cp::kStored) * cp::kDim);
  for (int64_t i = 0; i < cp::kStored; i++) cp::point(i, &points[i * cp::kDim]);
  std::vector<int32_t> queries(static_cast<size_t>(kQueries) * cp::kDim);
  for (int q = 0; q < kQueries; q++) cp::point(cp::kStored + q, &queries[q * cp::kDim]);

  // The brute-force answers, timed.
  std::vector<int64_t> truth(static_cast<size_t>(kQueries) * kK);
  auto start = std::chrono::steady_clock::now();
  for (int q = 0; q < kQueries; q++) scan(points, &queries[q * cp::kDim], &truth[q * kK]);
  const double scan_ms = seconds_since(start) * 1000 / kQueries;
  for (int q = 0; q < kQueries; q++) {
    if (truth[q * kK] == 0) printf("query %d is a stored point\n", q);
  }

  std::vector<Quorincandidate> results(kK);
  std::vector<int32_t> result_points(kK * cp::kDim);
  for (int i = 0; i < kK; i++) {
    results[i].d = cp::kDim;
    results[i].point = &result_points[i * cp::kDim];
  }
  printf("%d queries, k %d; brute-force scan: %.4f ms per query\n", kQueries, kK, scan_ms);
  printf("  %-8s %8s %12s %14s %14s %12s %10s  %s\n", "L", "recall", "slots/query",
         "nodes/query", "reads/query", "ms/query", "vs scan", "target");
  for (int L : {0, 10}) {
    int64_t nodes = 0, hits = 0, filled = 0;
    double reads = block_reads;
    double total = 0;
    for (int q = 0; q < kQueries; q++) {
      auto t = std::chrono::steady_clock::now();
      int got = forest.knn(&queries[q * cp::kDim], kK, results.data(), L);
      total += seconds_since(t);
      if (got < 0) return 1;
      nodes += got;
      const int64_t kth = truth[q * kK + kK - 1];
      for (const Quorincandidate& r : results) {
        filled += r.id != -1;
        hits += r.id != -1 && r.dist <= kth;
      }
    }
    reads = block_reads - reads;
    const double ms = total * 1000 / kQueries;
    const char* target = L == 0 ? (ms < scan_ms ? "below the scan: ok" : "below the scan: MISSED") : "";
    printf("  %-8s %8.3f %12.2f %14.1f %14.1f %12.4f %9.2fx  %s\n",
           L == 0 ? "0 (all)" : std::to_string(L).c_str(),
           static_cast<double>(hits) / (kQueries * kK), static_cast<double>(filled) / kQueries,
           static_cast<double>(nodes) / kQueries,
           reads / kQueries, ms, ms / scan_ms, target);
  }
  return 0;
}

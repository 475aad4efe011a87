// search_bench DIR DATA QUERIES R10 R100 REPORT
//
// The benchmark of the index's other searches on tessaly's data set (112682
// colour-like objects of 16 values times 1000, L5, cell width 5, 9 bits):
// builds in DIR a Hilbert index of 5 pivots and one of 3 (tessaly's build),
// and a Z-order index over the pivots of each, then runs the first 500
// objects of QUERIES through
//   range_query_hilbert      (5 pivots)  at radii R10 and R100
//   range_query_zorder_walk  (5 pivots)  at radii R10 and R100
//   range_query_zorder       (3 pivots)  at radii R10 and R100
//   knn_by_cell_rings        (3 pivots)  k 10
//   knn_best_first           (5 and 3 pivots) k 10
// each query as tessaly's loop runs it: counters zeroed, a cache of 100
// blocks emptied. Appends one line per search to REPORT:
//   NAME PIVOTS PARAM MS_PER_QUERY READS FAULTS DISTANCES MEDIAN_RESULTS
// (per-query means; MEDIAN_RESULTS is the median result count of the walks,
// - for the others), all lines in one write at the end. The searches' result
// blocks and the builds' progress go to standard output. A report or a
// standard output that cannot be written ends the run with a message and
// exit code 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "btree/b_tree.h"
#include "driver/build.h"
#include "driver/data_reader.h"
#include "storage/cache.h"
#include "storage/report_file.h"
#include "storage/standard_output.h"
#include "storage/utils.h"
#include "tools/zorder_index.h"

namespace {

constexpr int32_t kQueries = 500;
constexpr int32_t kCache = 100;
constexpr uint32_t kK = 10;

struct Figures {
  double ms = 0, reads = 0, faults = 0, dists = 0;
  std::vector<size_t> results;
};

// Runs search(q) for every query as tessaly's query loop does.
template <typename Search>
Figures run(const MetricIndex& index, const std::vector<Object>& queries,
            Search search) {
  Figures f;
  for (const Object& q : queries) {
    block_reads = 0;
    distcmp = 0;
    index.cache->clear();
    const auto start = std::chrono::steady_clock::now();
    const size_t found = search(q);
    f.ms += std::chrono::duration<double, std::milli>(
                std::chrono::steady_clock::now() - start)
                .count();
    f.reads += block_reads;
    f.faults += index.cache->page_faults;
    f.dists += distcmp;
    f.results.push_back(found);
  }
  return f;
}

// Adds the search's line to the report `out`.
void report(std::string& out, const char* name, const MetricIndex& index,
            const std::string& param, Figures f, bool counts) {
  const double n = kQueries;
  std::string median = "-";
  if (counts) {
    std::sort(f.results.begin(), f.results.end());
    median = std::to_string(f.results[f.results.size() / 2]);
  }
  char line[512];
  snprintf(line, sizeof line, "%s %d %s %.6f %.3f %.3f %.3f %s\n", name,
           index.num_piv, param.c_str(), f.ms / n, f.reads / n, f.faults / n,
           f.dists / n, median.c_str());
  out += line;
}

bool parse_radius(const char* text, double& r) {
  char* end = nullptr;
  r = strtod(text, &end);
  return end != text && *end == '\0' && r >= 0;
}

// Tessaly's restored index with its object file.
RestoredIndex open_hilbert_index(const DriverConfig& cfg) {
  RestoredIndex r = restore_index(cfg, kCache, 5);
  open_object_file(cfg, *r.index);
  return r;
}

int bench(int argc, char** argv) {
  double r10 = 0, r100 = 0;
  if (argc != 7 || !parse_radius(argv[4], r10) ||
      !parse_radius(argv[5], r100)) {
    fputs("usage: search_bench DIR DATA QUERIES R10 R100 REPORT\n", stdout);
    return 1;
  }
  const std::string dir = argv[1];
  // Opened before the work, written once at its end, as the programs do.
  ReportFile report_file(argv[6]);
  std::string out;

  // The Hilbert index of `pivots` pivots and the Z-order one over its pivots.
  auto build = [&](int32_t pivots, DriverConfig& hilbert,
                   DriverConfig& zorder) {
    hilbert = tessaly_config(dir, "");
    hilbert.data_path = argv[2];
    hilbert.index_folder = dir + "/h" + std::to_string(pivots) + "/";
    zorder = hilbert;
    zorder.index_folder = dir + "/z" + std::to_string(pivots) + "/";
    std::filesystem::create_directories(hilbert.index_folder);
    std::filesystem::create_directories(zorder.index_folder);
    build_index(hilbert, pivots);
    assemble_zorder_index(zorder, hilbert.index_folder + "ptable.txt");
  };
  DriverConfig h5, z5, h3, z3;
  build(5, h5, z5);
  build(3, h3, z3);

  const std::vector<float> values =
      read_values(argv[3], int64_t{kQueries} * h5.dim, 1000.0f, "query file");
  std::vector<Object> queries(kQueries);
  for (int32_t i = 0; i < kQueries; ++i) {
    queries[i].id = -1;
    queries[i].dim = h5.dim;
    queries[i].data.reset(new float[h5.dim]);
    std::copy_n(&values[size_t(i) * h5.dim], h5.dim, queries[i].data.get());
  }
  char r10_text[32], r100_text[32];
  snprintf(r10_text, sizeof r10_text, "r=%.6g", r10);
  snprintf(r100_text, sizeof r100_text, "r=%.6g", r100);

  auto walks = [&](const char* name, RestoredIndex r, auto query) {
    r.index->tree->del_root();  // every query reads the root
    for (const auto& [radius, text] :
         {std::pair{r10, r10_text}, std::pair{r100, r100_text}}) {
      Figures f = run(*r.index, queries, [&](const Object& q) {
        return ((*r.index).*query)(q, radius).size();
      });
      report(out, name, *r.index, text, f, true);
    }
    r.index->tree->close();
  };
  walks("range_query_hilbert", open_hilbert_index(h5),
        &MetricIndex::range_query_hilbert);
  walks("range_query_zorder_walk", open_zorder_index(z5, kCache),
        &MetricIndex::range_query_zorder_walk);

  {
    RestoredIndex r = open_zorder_index(z3, kCache);
    r.index->tree->del_root();
    const MetricIndex& index = *r.index;
    for (const auto& [radius, text] :
         {std::pair{r10, r10_text}, std::pair{r100, r100_text}}) {
      Figures f = run(index, queries, [&](const Object& q) {
        index.range_query_zorder(q, radius);
        return size_t{0};
      });
      report(out, "range_query_zorder", index, text, f, false);
    }
    Figures f = run(index, queries, [&](const Object& q) {
      index.knn_by_cell_rings(q, kK);
      return size_t{0};
    });
    report(out, "knn_by_cell_rings", index, "k=10", f, false);
    r.index->tree->close();
  }
  for (DriverConfig* cfg : {&h5, &h3}) {
    RestoredIndex r = open_hilbert_index(*cfg);
    r.index->tree->del_root();
    const MetricIndex& index = *r.index;
    Figures f = run(index, queries, [&](const Object& q) {
      index.knn_best_first(q, kK);
      return size_t{0};
    });
    report(out, "knn_best_first", index, "k=10", f, false);
    r.index->tree->close();
  }
  check_standard_output();
  report_file.append(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return guarded_main("search_bench", argc, argv, bench);
}

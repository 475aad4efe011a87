// Timings of tessaly's phases on a data set in $TESSALY_BENCH_DIR (data.txt
// and q.txt in tessaly's format, the index already built there by a tessaly
// run): reading the data, pivot selection, keys and key list, and the
// best-first queries.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "driver/build.h"
#include "driver/data_reader.h"
#include "storage/block_file.h"

namespace {

// Times each phase on its own, from one shared configuration: what a phase needs as input is
// prepared before its loop, and a scoped Quiet sends printed progress to /dev/null. The key-list
// benchmark takes its pivots, and the query benchmark a whole index, from files that must already
// exist.
std::string bench_dir() {
  const char* d = std::getenv("TESSALY_BENCH_DIR");
  return d ? d : "/tmp/tw";
}

DriverConfig config() { return tessaly_config(bench_dir(), "data.txt"); }

// Keeps the progress lines of the readers off the benchmark's output.
struct Quiet {
  // Text buffered so far must reach the real output before stdout is redirected; the descriptor
  // copy in `saved` is what the destructor puts back.
  Quiet() {
    fflush(stdout);
    saved = dup(1);
    freopen("/dev/null", "w", stdout);
  }
  ~Quiet() {
    // Flushing first sends the muted text to /dev/null; left in the buffer, it would appear on the
    // restored output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
  int saved;
};

void BM_ReadData(benchmark::State& state) {
  const DriverConfig cfg = config();
  for (auto _ : state) {
    Quiet q;
    benchmark::DoNotOptimize(read_objects(cfg.data_path, cfg.n, cfg.dim, cfg.scale));
  }
}
BENCHMARK(BM_ReadData)->Unit(benchmark::kMillisecond);

void BM_SelectPivots(benchmark::State& state) {
  const DriverConfig cfg = config();
  std::unique_ptr<Object[]> objects;
  {
    Quiet q;
    objects = read_objects(cfg.data_path, cfg.n, cfg.dim, cfg.scale);
  }
  for (auto _ : state) {
    MetricIndex index(cfg.index_settings(5));
    index.num_cand = cfg.num_cand;
    Quiet q;
    index.select_pivots(objects.get(), objects.get(), cfg.samples, cfg.samples);
  }
}
BENCHMARK(BM_SelectPivots)->Unit(benchmark::kMillisecond);

void BM_KeyList(benchmark::State& state) {
  const DriverConfig cfg = config();
  std::unique_ptr<Object[]> objects;
  MetricIndex index(cfg.index_settings(-1));  // the table's count
  {
    Quiet q;
    objects = read_objects(cfg.data_path, cfg.n, cfg.dim, cfg.scale);
    index.read_pivot_table(cfg.index_folder, PivotTableLayout::kCounted, 1,
                           false);
  }
  for (auto _ : state) index.write_bulkload_hilbert(objects.get(), cfg.n);
}
BENCHMARK(BM_KeyList)->Unit(benchmark::kMillisecond);

void BM_Queries(benchmark::State& state) {
  const DriverConfig cfg = config();
  // The framework may call this function several times while it settles the iteration count. The
  // static pointer makes the restore, with its bounding-box pass, happen once; the index is never
  // deleted, since its tree stays open.
  static RestoredIndex* r = nullptr;
  if (r == nullptr) {
    Quiet q;
    r = new RestoredIndex(restore_index(cfg, 100, 5));
    open_object_file(cfg, *r->index);
  }
  const std::vector<float> values =
      read_values(bench_dir() + "/q.txt", 500 * 16, 1000.0f, "query file");
  Object q;
  q.dim = 16;
  q.data.reset(new float[16]);
  size_t i = 0;
  for (auto _ : state) {
    // No query may profit from blocks cached by the one before. The clearing itself is part of the
    // measured time.
    r->index->cache->clear();
    // The 500 queries of 16 values are used in turn: i = 501 copies query 1, which starts at value
    // 16.
    std::copy_n(values.begin() + (i % 500) * 16, 16, q.data.get());
    benchmark::DoNotOptimize(r->index->knn_best_first(q, 10));
    ++i;
  }
}
BENCHMARK(BM_Queries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

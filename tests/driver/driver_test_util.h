// Fixtures of the driver tests: generated data files and small
// configurations.
#ifndef TESTS_DRIVER_DRIVER_TEST_UTIL_H_
#define TESTS_DRIVER_DRIVER_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "btree/b_tree.h"
#include "driver/build.h"
#include "driver/config.h"
#include "driver/data_reader.h"
#include "gtest/gtest.h"
#include "storage/block_file.h"
#include "storage/cache.h"
#include "tests/index/index_test_util.h"
#include "tools/generator.h"

// Names each test of a parameterised suite by its case's `name`.
struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// Writes objects first .. first+n-1 of the generated set of `kind` with
// `dim` values to `path`; every 10th object repeats the one before it, so
// that exact duplicates occur.
inline void write_generated_data(const std::string& path, DataKind kind,
                                 int64_t n, int32_t dim, uint64_t variant,
                                 int64_t first = 0) {
  DataGenerator gen(kind, dim, variant);
  std::vector<int32_t> values(dim);
  std::string text;
  for (int64_t i = 0; i < n; ++i) {
    if (i % 10 != 9) gen.generate(first + i, values.data());
    gen.append_text(values.data(), &text);
  }
  write_file(path, text);
}

// Writes `n` colour-like objects of `dim` values (clustered, with exact
// duplicates; every 10th object repeats the one before it) to `path`.
inline void write_colour_data(const std::string& path, int64_t n, int32_t dim,
                              uint64_t variant, int64_t first = 0) {
  write_generated_data(path, DataKind::kColour, n, dim, variant, first);
}

// A small configuration of the tessaly kind in `folder`: n objects of dim
// values, tiny blocks so that the tree has several levels.
inline DriverConfig small_config(const std::string& folder, int32_t n,
                                 int32_t dim, int32_t block_length) {
  DriverConfig cfg;
  cfg.n = n;
  cfg.dim = dim;
  cfg.samples = n / 10;
  cfg.num_cand = 10;
  cfg.block_length = block_length;
  cfg.index_folder = folder;
  cfg.data_path = folder + "data.txt";
  cfg.echo_pivot_ids = false;
  return cfg;
}

// Writes `n` objects of `kind` with `dim` values, as write_colour_data for
// colours; fft objects are written as generated.
inline void write_data(const std::string& path, DataKind kind, int64_t n,
                       int32_t dim, uint64_t variant, int64_t first = 0) {
  if (kind == DataKind::kColour) {
    write_colour_data(path, n, dim, variant, first);
    return;
  }
  DataGenerator gen(kind, dim, variant);
  std::vector<int32_t> values(dim);
  std::string text;
  for (int64_t i = 0; i < n; ++i) {
    gen.generate(first + i, values.data());
    gen.append_text(values.data(), &text);
  }
  write_file(path, text);
}

// A built index over generated data, and the data itself as the oracle.
struct KnnFixture {
  DriverConfig cfg;
  std::unique_ptr<Object[]> objects;
  std::vector<Object> queries;
};

// Builds an index of n objects of 4 values (colours: scaled by 1000, L5,
// width 5; fft: as read, Chebyshev, width 0, 14 bits, grid up to 10000)
// and takes 20 new objects of the same clusters and 4 stored ones as
// queries.
inline KnnFixture make_knn_fixture(const std::string& name, int32_t n,
                                   int32_t samples, int32_t block_length,
                                   DataKind kind = DataKind::kColour) {
  constexpr int32_t kDim = 4;
  KnnFixture f;
  const std::string dir = fresh_folder(name);
  f.cfg = small_config(dir, n, kDim, block_length);
  f.cfg.samples = samples;
  if (kind == DataKind::kFft) {
    f.cfg.scale = 1.0f;
    f.cfg.distance = DistanceFunction::kChebyshev;
    f.cfg.cell_width = 0.0;
    f.cfg.bits = 14;
    f.cfg.cell_bound = 10000;
  }
  write_data(f.cfg.data_path, kind, n, kDim, 5);
  const std::string qpath = dir + "queries.txt";
  write_data(qpath, kind, 20, kDim, 5, n);  // same clusters, new objects
  testing::internal::CaptureStdout();
  build_index(f.cfg, 5);
  f.objects = read_objects(f.cfg.data_path, n, kDim, f.cfg.scale);
  testing::internal::GetCapturedStdout();
  std::vector<float> q = read_values(qpath, 20 * kDim, f.cfg.scale, "query file");
  for (int32_t i = 0; i < 20; ++i)
    f.queries.push_back(make_object(
        -1, std::vector<float>(q.begin() + i * kDim, q.begin() + (i + 1) * kDim)));
  // Data objects themselves: distance-0 neighbours, some duplicated.
  for (int32_t i : {0, 8, 9, n - 1})
    f.queries.push_back(make_object(
        -1, std::vector<float>(f.objects[i].data.get(),
                               f.objects[i].data.get() + kDim)));
  return f;
}

// The k-th smallest distance over all objects, or kNoResultRadius without k
// of them.
inline double brute_force(const KnnFixture& f, const Object& q, uint32_t k) {
  std::vector<double> d;
  for (int32_t i = 0; i < f.cfg.n; ++i) d.push_back(q.distance(f.objects[i], f.cfg.distance));
  std::sort(d.begin(), d.end());
  return d.size() >= k ? d[k - 1] : kNoResultRadius;
}

struct Costs {
  double result, reads, faults, dists, writes;
};

// Runs one search as the query loops do (counters zeroed, cache emptied)
// and takes its costs; the root must be unloaded afterwards.
template <typename Search>
Costs measure(const MetricIndex& index, Search search) {
  block_reads = 0;
  index.cache->clear();
  distcmp = 0;
  const double writes = block_writes;
  Costs c;
  c.result = search();
  c.reads = block_reads;
  c.faults = index.cache->page_faults;
  c.dists = distcmp;
  c.writes = block_writes - writes;
  EXPECT_EQ(index.tree->root_ptr, nullptr);
  return c;
}

#endif  // TESTS_DRIVER_DRIVER_TEST_UTIL_H_

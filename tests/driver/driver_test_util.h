// Fixtures of the driver tests: generated data files and small
// configurations.
#ifndef TESTS_DRIVER_DRIVER_TEST_UTIL_H_
#define TESTS_DRIVER_DRIVER_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "driver/config.h"
#include "tests/index/index_test_util.h"
#include "tools/generator.h"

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

#endif  // TESTS_DRIVER_DRIVER_TEST_UTIL_H_

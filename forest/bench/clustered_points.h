// Deterministic clustered integer points for the forest's benchmarks.
//
// Point i (from 0, id i + 1) has kDim coordinates: the centre of cluster
// i mod kClusters, within +-(kRange - kSpread), plus an offset in
// [-kSpread, kSpread] along every coordinate. So every coordinate lies
// within +-kRange, and two points of one cluster differ by at most
// 2 * kSpread per coordinate: squared distance at most kDim * 24^2 = 9216,
// below the 10000 of an empty result slot. The first 100,000 points give
// 1000 clusters of 100; points from 100,000 on fall into the same clusters
// and serve as queries that are not stored.
#ifndef FOREST_BENCH_CLUSTERED_POINTS_H_
#define FOREST_BENCH_CLUSTERED_POINTS_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace clustered_points {

constexpr int kDim = 16;
constexpr int kClusters = 1000;
constexpr int kRange = 1000;
constexpr int kSpread = 12;
constexpr int64_t kStored = 100000;

// A 64-bit mix of x (the splitmix64 finaliser).
inline uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A value in [-r, r] drawn from x.
inline int32_t within(uint64_t x, int32_t r) {
  return static_cast<int32_t>(mix(x) % (2 * static_cast<uint64_t>(r) + 1)) - r;
}

// The kDim coordinates of point `index`.
inline void point(int64_t index, int32_t* x) {
  // Centres and offsets draw from disjoint ranges of the mix's input.
  const uint64_t cluster = static_cast<uint64_t>(index % kClusters);
  const uint64_t offsets = (uint64_t{1} << 62) + static_cast<uint64_t>(index) * kDim;
  for (int j = 0; j < kDim; j++) {
    x[j] = within(cluster * kDim + j, kRange - kSpread) + within(offsets + j, kSpread);
  }
}

// Writes points 0 .. n - 1 as a forest point file (id, then the
// coordinates, one point per line). False when the file cannot be written.
inline bool write_point_file(const std::string& path, int64_t n) {
  FILE* fp = fopen(path.c_str(), "w");
  if (fp == nullptr) return false;
  int32_t x[kDim];
  for (int64_t i = 0; i < n; i++) {
    point(i, x);
    fprintf(fp, "%lld", static_cast<long long>(i + 1));
    for (int j = 0; j < kDim; j++) fprintf(fp, " %d", x[j]);
    fprintf(fp, "\n");
  }
  return fclose(fp) == 0;
}

}  // namespace clustered_points

#endif  // FOREST_BENCH_CLUSTERED_POINTS_H_

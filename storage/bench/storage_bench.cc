// Cost of a cached block read (hit, and miss with a clean victim) against a
// plain block read of a file that sits in the page cache.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "storage/block_file.h"
#include "storage/cache.h"

namespace {

constexpr int32_t kBlockLength = 4096;

std::string bench_path(const std::string& tag) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/storage_bench_" + tag +
         "_" + std::to_string(getpid());
}

// A block file of `blocks` blocks, reopened for reading as the query
// programs open theirs (so read through its mapping) and read once, so that
// it is in the page cache.
struct BenchFile {
  explicit BenchFile(int32_t blocks) : path(bench_path(std::to_string(blocks))) {
    std::remove(path.c_str());
    file = std::make_unique<BlockFile>(path, kBlockLength);
    std::vector<char> buf(kBlockLength, 'x');
    for (int32_t i = 0; i < blocks; i++) file->append_block(buf.data());
    file = std::make_unique<BlockFile>(path, kBlockLength,
                                       FileAccess::kReadOnly);
    for (int32_t i = 0; i < blocks; i++) file->read_block(buf.data(), i);
    owner.file = file.get();
  }
  ~BenchFile() {
    file.reset();
    std::remove(path.c_str());
  }
  std::string path;
  std::unique_ptr<BlockFile> file;
  Cacheable owner;
};

// Every read hits: the cache holds all the blocks read.
void BM_CacheHit(benchmark::State& state) {
  const int32_t slots = static_cast<int32_t>(state.range(0));
  BenchFile f(slots);
  Cache cache(slots, kBlockLength);
  std::vector<char> buf(kBlockLength);
  for (int32_t i = 0; i < slots; i++) cache.read_block(buf.data(), i, &f.owner);
  int32_t i = 0;
  for (auto _ : state) {
    cache.read_block(buf.data(), i, &f.owner);
    benchmark::DoNotOptimize(buf.data());
    if (++i == slots) i = 0;
  }
  if (cache.page_faults != slots) state.SkipWithError("unexpected misses");
}

// Cycling through twice as many blocks as slots makes every read a miss
// whose victim (the least recently used block) is clean.
void BM_CacheMiss(benchmark::State& state) {
  const int32_t slots = static_cast<int32_t>(state.range(0));
  const int32_t blocks = 2 * slots;
  BenchFile f(blocks);
  Cache cache(slots, kBlockLength);
  std::vector<char> buf(kBlockLength);
  int32_t i = 0;
  int64_t reads = 0;
  for (auto _ : state) {
    cache.read_block(buf.data(), i, &f.owner);
    benchmark::DoNotOptimize(buf.data());
    if (++i == blocks) i = 0;
    reads++;
  }
  if (cache.page_faults != reads) state.SkipWithError("unexpected hits");
}

// The same access pattern straight from the block file.
void BM_UncachedRead(benchmark::State& state) {
  const int32_t blocks = 2 * static_cast<int32_t>(state.range(0));
  BenchFile f(blocks);
  std::vector<char> buf(kBlockLength);
  int32_t i = 0;
  for (auto _ : state) {
    f.file->read_block(buf.data(), i);
    benchmark::DoNotOptimize(buf.data());
    if (++i == blocks) i = 0;
  }
}

BENCHMARK(BM_CacheHit)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_CacheMiss)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_UncachedRead)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();

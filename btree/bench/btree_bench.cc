// Bulk load of a million 2-word keys against merely parsing their key
// list, and the load of one node.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "btree/key_list_reader.h"

namespace {

// Times three jobs on one shared random key list: parsing it alone, bulk-loading a tree of
// 4096-byte blocks from it, and loading a single leaf of such a tree. The list is built on the
// first call of key_list() and then reused, so each benchmark fetches it before its timed loop.
// Tree files are removed by the benchmark that made them, the list by main after the last run.
constexpr int kRecords = 1000000;

// The process id keeps runs that overlap in time from sharing files.
std::string temp_base() {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/btree_bench_" +
         std::to_string(getpid());
}

// A sorted key list of kRecords random 2-word keys, written once.
const std::string& key_list() {
  static const std::string path = [] {
    std::string p = temp_base() + "_bulkload.txt";
    std::mt19937 rng(42);
    std::vector<std::tuple<uint32_t, uint32_t, int32_t>> v(kRecords);
    // The fixed seed gives the same keys in every run. The id comes last in the tuple, so it
    // decides the order of equal keys only.
    for (int i = 0; i < kRecords; i++) v[i] = {rng(), rng() & 0x3FFFFFFF, i};
    std::sort(v.begin(), v.end());
    FILE* f = fopen(p.c_str(), "w");
    for (const auto& [k0, k1, id] : v) fprintf(f, "%d %u %u \n", id, k0, k1);
    fclose(f);
    return p;
  }();
  return path;
}

void BM_ParseKeyList(benchmark::State& state) {
  const std::string& path = key_list();
  for (auto _ : state) {
    KeyListReader in(path, "btree_bench");
    int32_t id;
    uint32_t sum = 0, w;
    int n = 0;
    while (in.read_int(&id) && id >= 0) {
      in.read_word(&w);
      sum += w;
      in.read_word(&w);
      sum += w;
      n++;
    }
    benchmark::DoNotOptimize(sum);
    if (n != kRecords) state.SkipWithError("short key list");
  }
}
BENCHMARK(BM_ParseKeyList)->Unit(benchmark::kMillisecond);

void BM_Bulkload(benchmark::State& state) {
  const std::string& path = key_list();
  const std::string name = temp_base() + "_tree";
  for (auto _ : state) {
    B_Tree tree;
    tree.init(name, 4096, nullptr, 2);
    tree.bulkload(path);
    tree.close();
  }
  std::remove((name + ".b").c_str());
}
BENCHMARK(BM_Bulkload)->Unit(benchmark::kMillisecond);

void BM_LoadNode(benchmark::State& state) {
  const std::string name = temp_base() + "_node";
  B_Tree tree;
  tree.init(name, 4096, nullptr, 2);
  tree.bulkload(key_list());
  for (auto _ : state) {
    // A block holds (4096 - 13) / 16 = 255 leaf entries of 4 * 2 + 8 bytes, so index 254 is the
    // last. The node belongs to this loop, which deletes it in each iteration.
    B_Node* leaf = tree.load_node(2);  // a full leaf of 255 entries
    benchmark::DoNotOptimize(leaf->entries[254]->key[1]);
    delete leaf;
  }
  tree.close();
  std::remove((name + ".b").c_str());
}
BENCHMARK(BM_LoadNode);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(key_list().c_str());
  return 0;
}

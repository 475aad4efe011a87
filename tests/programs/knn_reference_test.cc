// The nearest-neighbour searches of the query programs, held to a recorded
// reference: per query the result list in its order, the returned distance,
// the distance computations, and the block reads and page faults at several
// cache sizes, on small generated indexes built in process with the
// programs' settings. Any change to the searches, the queue, the cache or
// the node and object reads that alters one of them fails here.
//
// To record the reference anew (only when the data or an intended change of
// behaviour requires it): TESSALY_RECORD_KNN_REFERENCE=1 programs_tests
// --gtest_filter='*KnnReference*'; it writes one file per index setup.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "btree/b_tree.h"
#include "driver/build.h"
#include "driver/config.h"
#include "driver/data_reader.h"
#include "programs/settings.h"
#include "storage/block_file.h"
#include "tests/driver/driver_test_util.h"
#include "tests/programs/program_test_util.h"
#include "tests/search_access.h"
#include "tools/generator.h"

namespace {

constexpr int32_t kQueries = 40;
constexpr int32_t kCaches[] = {0, 10, 100};
constexpr uint32_t kKs[] = {1, 10};

enum class Kind { kBestFirst, kDeferred, kGrow };

struct Search {
  Kind kind;
  int32_t r0 = 0;  // knn_grow's initial half-width
};

std::string search_name(Search s) {
  switch (s.kind) {
    case Kind::kBestFirst:
      return "best_first";
    case Kind::kDeferred:
      return "deferred";
    case Kind::kGrow:
      break;
  }
  return "grow_r" + std::to_string(s.r0);
}

struct IndexSetup {
  const char* name;
  DriverConfig cfg;
  int32_t num_piv;
  int32_t query_bits;
  // tessaly reopens with the bounding-box pass and its root loaded; the
  // query programs open the index that their build program left.
  bool like_tessaly;
  std::vector<Search> searches;
  // Half of them from the data set, half from beyond it.
  int32_t queries = kQueries;
};

// One search's record: everything it reports and prints.
struct Outcome {
  double radius = 0, dists = 0, reads = 0, faults = 0;
  std::vector<SortEntry> list;
};

Outcome run_search(const MetricIndex& index, Search s, const Object& q,
                   uint32_t k) {
  std::vector<SortEntry> list;
  MetricIndexTestAccess::search_state(index).result_sink = &list;
  block_reads = 0;
  index.cache->clear();
  distcmp = 0;
  Outcome o;
  if (s.kind == Kind::kBestFirst) {
    o.radius = index.knn_best_first(q, k);
  } else if (s.kind == Kind::kGrow) {
    o.radius = index.knn_grow(q, k, s.r0, false);
  } else {
    testing::internal::CaptureStdout();
    o.radius = index.knn_deferred(q, k);
    const std::string out = testing::internal::GetCapturedStdout();
    std::ostringstream want;
    want << "***********************result*********************\n";
    for (const SortEntry& se : list) want << se.id << " " << se.dist << "\n";
    want << "**************************************************\n";
    EXPECT_EQ(out, want.str()) << "the printed list is the result list";
  }
  o.reads = block_reads;
  o.faults = index.cache->page_faults;
  o.dists = distcmp;
  o.list = list;
  MetricIndexTestAccess::search_state(index).result_sink = nullptr;
  return o;
}

std::string format_line(const IndexSetup& setup, Search s, uint32_t k, int32_t qi,
                        const std::vector<Outcome>& per_cache) {
  const Outcome& o = per_cache[0];
  char buf[128];
  snprintf(buf, sizeof buf, "%s %s k%u q%d r=%.17g d=%.0f", setup.name,
           search_name(s).c_str(), k, qi, o.radius, o.dists);
  std::string line = buf;
  for (size_t c = 0; c < per_cache.size(); ++c) {
    snprintf(buf, sizeof buf, " c%d=%.0f/%.0f", kCaches[c], per_cache[c].reads,
             per_cache[c].faults);
    line += buf;
  }
  line += " :";
  for (const SortEntry& se : o.list) {
    snprintf(buf, sizeof buf, " %d %.17g", se.id, se.dist);
    line += buf;
  }
  return line;
}

// The queries: the first objects of the data set (as the query programs
// take them) and as many further objects of its distribution (as tessaly's
// query file holds).
std::vector<Object> make_queries(const IndexSetup& s, const std::string& extra) {
  const DriverConfig& c = s.cfg;
  std::vector<float> v =
      read_values(c.data_path, int64_t{s.queries / 2} * c.dim, c.scale, "data");
  std::vector<float> w =
      read_values(extra, int64_t{s.queries / 2} * c.dim, c.scale, "queries");
  v.insert(v.end(), w.begin(), w.end());
  return make_objects(v, c.dim);
}

// Builds the index of `setup` in a fresh folder and returns the reference
// lines of its searches.
std::vector<std::string> record(IndexSetup setup) {
  WorkDir w;
  DriverConfig& cfg = setup.cfg;
  cfg.index_folder = w.file("index/");
  cfg.data_path = w.file("data/data.txt");
  const DataKind kind = cfg.distance == DistanceFunction::kChebyshev
                            ? DataKind::kFft
                            : DataKind::kColour;
  write_generated_data(cfg.data_path, kind, cfg.n, cfg.dim, 1);
  const std::string extra = w.file("data/queries.txt");
  write_generated_data(extra, kind, setup.queries / 2, cfg.dim, 1, cfg.n);

  testing::internal::CaptureStdout();
  BuildOutcome built = build_index(cfg, setup.num_piv);
  // The build program's reopening, which stores the boxes.
  RestoredIndex boxed = restore_index(cfg, 0, setup.num_piv);
  boxed.index->tree->close();
  testing::internal::GetCapturedStdout();
  cfg.bits = setup.query_bits;
  const std::vector<Object> queries = make_queries(setup, extra);

  // outcomes[search][k][query][cache]
  const size_t ns = setup.searches.size(), nk = std::size(kKs),
               nc = std::size(kCaches);
  std::vector<std::vector<std::vector<std::vector<Outcome>>>> outcomes(
      ns, std::vector<std::vector<std::vector<Outcome>>>(
              nk, std::vector<std::vector<Outcome>>(queries.size())));
  for (size_t c = 0; c < nc; ++c) {
    // Each cache size is a program run of its own: a fresh reopening, and
    // every search runs its queries in order.
    for (size_t si = 0; si < ns; ++si) {
      for (size_t ki = 0; ki < nk; ++ki) {
        testing::internal::CaptureStdout();
        std::unique_ptr<OpenedIndex> opened;
        RestoredIndex restored;
        MetricIndex* index;
        if (setup.like_tessaly) {
          restored = restore_index(cfg, kCaches[c], setup.num_piv);
          open_object_file(cfg, *restored.index);
          index = restored.index.get();
        } else {
          opened = std::make_unique<OpenedIndex>(
              w, cfg.table_layout, setup.num_piv, cfg.scale, cfg.dim,
              kCaches[c], cfg.cell_width, cfg.bits, cfg.distance);
          index = &opened->index;
        }
        index->cell_bound = cfg.cell_bound;  // knn_grow's walks clip to it
        testing::internal::GetCapturedStdout();
        for (size_t qi = 0; qi < queries.size(); ++qi)
          outcomes[si][ki][qi].push_back(
              run_search(*index, setup.searches[si], queries[qi], kKs[ki]));
        if (restored.index) restored.index->tree->close();
      }
    }
  }
  std::vector<std::string> lines;
  for (size_t si = 0; si < ns; ++si)
    for (size_t ki = 0; ki < nk; ++ki)
      for (size_t qi = 0; qi < queries.size(); ++qi) {
        const std::vector<Outcome>& per_cache = outcomes[si][ki][qi];
        // The cache changes only the page faults and block reads.
        for (const Outcome& o : per_cache) {
          EXPECT_EQ(o.radius, per_cache[0].radius);
          EXPECT_EQ(o.dists, per_cache[0].dists);
          EXPECT_EQ(o.reads - o.faults,
                    per_cache[0].reads - per_cache[0].faults);
        }
        lines.push_back(format_line(setup, setup.searches[si], kKs[ki],
                                    static_cast<int32_t>(qi), per_cache));
      }
  return lines;
}

std::vector<IndexSetup> setups() {
  std::vector<IndexSetup> all;
  DriverConfig tessaly = tessaly_config("", "");
  tessaly.n = 6000;
  tessaly.samples = tessaly.n / 100;
  tessaly.echo_pivot_ids = false;
  all.push_back({"tessaly", tessaly, 5, tessaly.bits, true,
                 {{Kind::kBestFirst}}});
  // Small blocks: a root two levels above the leaves.
  DriverConfig deep = tessaly;
  deep.n = 3000;
  deep.samples = 30;
  deep.block_length = 512;
  all.push_back({"tessaly_deep", deep, 5, deep.bits, true,
                 {{Kind::kBestFirst}, {Kind::kDeferred}, {Kind::kGrow, 1}}});
  DriverConfig colours = driver_config(kBuildSelectColors);
  colours.n = 6000;
  colours.samples = 60;
  all.push_back({"colours", colours, 5, kQueryBestFirstColors.bits, false,
                 {{Kind::kBestFirst},
                  {Kind::kDeferred},
                  {Kind::kGrow, 0},
                  {Kind::kGrow, 2}}});
  // No grid: cells are truncated Chebyshev distances, three key words.
  DriverConfig fft = driver_config(kBuildSelectFft);
  fft.n = 3000;
  fft.samples = 30;
  all.push_back({"fft", fft, 5, fft.bits, false,
                 {{Kind::kBestFirst}, {Kind::kDeferred}}});
  // Without a grid the box grows one distance unit a step, to thousands:
  // a few queries.
  all.push_back({"fft_grow", fft, 5, fft.bits, false,
                 {{Kind::kGrow, 0}, {Kind::kGrow, 200}}, 6});
  return all;
}

class KnnReference : public testing::TestWithParam<IndexSetup> {};

TEST_P(KnnReference, EverySearchAsRecorded) {
  const IndexSetup& setup = GetParam();
  const std::vector<std::string> got = record(setup);
  const std::string path =
      std::string(KNN_REFERENCE_DIR) + "/" + setup.name + ".txt";
  if (std::getenv("TESSALY_RECORD_KNN_REFERENCE") != nullptr) {
    std::string text;
    for (const std::string& l : got) text += l + "\n";
    write_file(path, text);
    GTEST_SKIP() << "recorded " << got.size() << " lines in " << path;
  }
  const std::vector<std::string> want = read_lines(path);
  ASSERT_FALSE(want.empty()) << path << " is missing";
  EXPECT_EQ(got.size(), want.size());
  int shown = 0;
  for (size_t i = 0; i < std::min(got.size(), want.size()) && shown < 10; ++i) {
    if (got[i] == want[i]) continue;
    ADD_FAILURE() << path << " line " << i + 1 << "\n  recorded: " << want[i]
                  << "\n  now:      " << got[i];
    ++shown;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Setups, KnnReference, testing::ValuesIn(setups()),
    [](const testing::TestParamInfo<IndexSetup>& i) { return i.param.name; });

}  // namespace

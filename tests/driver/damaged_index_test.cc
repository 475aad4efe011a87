// Damaged index files and pivot tables that are not the index's own: the
// check before the first query and the searches end with a message, never
// with a sanitizer report, a hang or a wrong answer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "btree/node_view.h"
#include "driver/build.h"
#include "driver/data_reader.h"
#include "driver/query_loop.h"
#include "gtest/gtest.h"
#include "index/metric_index.h"
#include "index/open_index.h"
#include "object/raf.h"
#include "storage/block_file.h"
#include "storage/cache.h"
#include "storage/coding.h"
#include "tests/driver/driver_test_util.h"
#include "tests/fatal.h"
#include "tests/search_access.h"

namespace {

constexpr int32_t kN = 900;
constexpr int32_t kDim = 4;
constexpr int32_t kBlock = 256;  // a tree of four levels

// One complete index (built, boxes stored), shared by the cases.
const DriverConfig& sound_index() {
  static const DriverConfig* cfg = [] {
    auto* c = new DriverConfig(small_config(fresh_folder("damaged"), kN, kDim,
                                            kBlock));
    write_colour_data(c->data_path, kN, kDim, 7);
    testing::internal::CaptureStdout();
    build_index(*c, 5);
    RestoredIndex r = restore_index(*c, 0, 5);
    r.index->tree->close();
    testing::internal::GetCapturedStdout();
    return c;
  }();
  return *cfg;
}

// The index opened as a query program opens it (no bounding-box pass).
IndexSettings opened_settings(const DriverConfig& cfg, PivotTableLayout layout,
                              int32_t num_piv) {
  IndexSettings s = cfg.index_settings(num_piv);
  s.table_layout = layout;
  return s;
}

struct Opened {
  Opened(const DriverConfig& cfg, PivotTableLayout layout, int32_t num_piv)
      : cache(4, cfg.block_length),
        index(opened_settings(cfg, layout, num_piv)) {
    open_index(index, &cache, OpenOptions{});
  }
  ~Opened() { index.tree->close(); }
  Cache cache;
  MetricIndex index;
};

// The check before the first query, then the searches over the first data
// objects as queries, each with k = n so that every node is loaded: the
// best-first ones and the box-growing one, or the box-growing one alone.
void check_and_search(const DriverConfig& cfg, PivotTableLayout layout,
                      int32_t num_piv, bool check = true,
                      bool grow_only = false) {
  Opened o(cfg, layout, num_piv);
  if (check) o.index.check_pivot_table();
  const std::vector<float> v = read_values(cfg.data_path, 3 * kDim, cfg.scale,
                                           "data file");
  for (int32_t i = 0; i < 3; ++i) {
    const Object q = make_object(
        i, std::vector<float>(v.begin() + i * kDim, v.begin() + (i + 1) * kDim));
    if (!grow_only) {
      o.index.knn_best_first(q, kN);
      testing::internal::CaptureStdout();
      o.index.knn_deferred(q, kN);
      testing::internal::GetCapturedStdout();
    }
    o.index.knn_grow(q, kN, i);
  }
}

// The node blocks of a tree file image, to damage them: read through a
// NodeView, written at the offsets of the node layout.
class TreeImage {
 public:
  explicit TreeImage(std::string bytes) : b_(std::move(bytes)) {
    format_ = NodeFormat::plain(get_int32(&b_[0]), get_int32(&b_[12]));
  }
  const std::string& bytes() const { return b_; }
  int32_t root() const { return get_int32(&b_[8]); }
  char* node(int32_t block) {
    return &b_[static_cast<size_t>(block + 1) * format_.blocklength];
  }
  NodeView view(int32_t block) { return NodeView(node(block), block, format_); }
  int32_t level(int32_t block) { return view(block).level(); }
  int32_t right(int32_t block) { return view(block).right(); }
  // The view's entry, writable: the bytes are this image's own.
  char* entry(int32_t block, int32_t i) {
    return const_cast<char*>(view(block).entry(i));
  }
  // son of an entry (child block, or the object id in a leaf).
  char* son(int32_t block, int32_t i) {
    return entry(block, i) + node_layout::son(keysize());
  }
  char* obj_addr(int32_t block, int32_t i) {
    return entry(block, i) + node_layout::obj_addr(keysize());
  }
  char* min(int32_t block, int32_t i) {
    return entry(block, i) + node_layout::min(keysize());
  }
  // The block reached from the root through entry `i` of every node, down
  // to `level`.
  int32_t descend(int32_t i, int32_t to_level) {
    int32_t b = root();
    while (level(b) > to_level) b = view(b).son(i);
    return b;
  }
  int32_t keysize() const { return format_.keysize; }

 private:
  std::string b_;
  NodeFormat format_;
};

// A copy of the sound index in its own folder.
DriverConfig copy_index(const std::string& name) {
  const DriverConfig& sound = sound_index();
  DriverConfig cfg = sound;
  cfg.index_folder = fresh_folder("damaged_" + name);
  for (const char* f : {"nasa.b", "nasa.raf", "ptable.txt"})
    write_file(cfg.index_folder + f, read_file(sound.index_folder + f));
  return cfg;
}

void edit_tree(const DriverConfig& cfg,
               const std::function<void(TreeImage&)>& edit) {
  TreeImage t(read_file(cfg.index_name() + ".b"));
  edit(t);
  write_file(cfg.index_name() + ".b", t.bytes());
}

// The record of the first entry of the second leaf: neither the first nor
// the last leaf entry, which the check before the queries reads.
void edit_record(const DriverConfig& cfg, const std::function<void(char*)>& edit) {
  TreeImage t(read_file(cfg.index_name() + ".b"));
  const int32_t leaf = t.right(t.descend(0, 0));
  const int32_t addr = t.view(leaf).obj_addr(0);
  std::string raf = read_file(cfg.index_name() + ".raf");
  edit(&raf[static_cast<size_t>(cfg.block_length) + addr]);
  write_file(cfg.index_name() + ".raf", raf);
}

// The check passes, and every search gives the brute-force answer: the k-th
// smallest distance, and k distinct objects at their true distances, which
// are the k smallest.
TEST(DamagedIndexTest, TheSoundIndexPassesEveryCheck) {
  const DriverConfig cfg = copy_index("sound");
  Opened o(cfg, PivotTableLayout::kCounted, -1);
  o.index.check_pivot_table();
  testing::internal::CaptureStdout();
  const std::unique_ptr<Object[]> objects =
      read_objects(cfg.data_path, kN, kDim, cfg.scale);
  testing::internal::GetCapturedStdout();
  std::vector<SortEntry> list;
  MetricIndexTestAccess::search_state(o.index).result_sink = &list;
  for (int32_t i = 0; i < 3; ++i) {
    const Object& q = objects[i];
    std::vector<double> want;
    for (int32_t j = 0; j < kN; ++j) want.push_back(q.distance(objects[j], cfg.distance));
    std::sort(want.begin(), want.end());
    for (uint32_t k : {10u, uint32_t(kN)}) {
      for (const char* search : {"best-first", "deferred", "growing"}) {
        SCOPED_TRACE(std::string(search) + " query " + std::to_string(i) +
                     " k " + std::to_string(k));
        list.clear();
        double radius;
        if (search[0] == 'b') {
          radius = o.index.knn_best_first(q, k);
        } else if (search[0] == 'd') {
          testing::internal::CaptureStdout();
          radius = o.index.knn_deferred(q, k);
          testing::internal::GetCapturedStdout();
        } else {
          radius = o.index.knn_grow(q, k, i);
        }
        EXPECT_EQ(radius, want[k - 1]);
        ASSERT_EQ(list.size(), k);
        std::vector<double> got;
        std::vector<int32_t> ids;
        for (const SortEntry& e : list) {
          ASSERT_GE(e.id, 0);
          ASSERT_LT(e.id, kN);
          EXPECT_EQ(e.dist, q.distance(objects[e.id], cfg.distance))
              << "object " << e.id;
          got.push_back(e.dist);
          ids.push_back(e.id);
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, std::vector<double>(want.begin(), want.begin() + k));
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
      }
    }
  }
  MetricIndexTestAccess::search_state(o.index).result_sink = nullptr;
}

// The check reads the files itself: no counter moves, the root that the
// restore left loaded stays loaded, and the queries cost what they cost
// without it.
TEST(DamagedIndexTest, TheCheckCountsNothing) {
  const DriverConfig cfg = copy_index("counts");
  const std::vector<float> values =
      read_values(cfg.data_path, 20 * kDim, cfg.scale, "data file");
  QueryCosts costs[2];
  for (bool check : {false, true}) {
    testing::internal::CaptureStdout();
    RestoredIndex r = restore_index(cfg, 8, 5);
    testing::internal::GetCapturedStdout();
    open_object_file(cfg, *r.index);
    const MetricIndex& index = *r.index;
    const B_Node* root = index.tree->root_ptr;
    ASSERT_NE(root, nullptr);
    if (check) {
      block_reads = 3;
      block_writes = 4;
      distcmp = 5;
      r.cache->page_faults = 6;
      index.check_pivot_table();
      EXPECT_EQ(block_reads, 3);
      EXPECT_EQ(block_writes, 4);
      EXPECT_EQ(distcmp, 5);
      EXPECT_EQ(r.cache->page_faults, 6);
      EXPECT_EQ(index.tree->root_ptr, root);
    }
    costs[check] = run_queries(index, values, 20, kDim, 5);
    r.index->tree->close();
  }
  EXPECT_EQ(costs[1].reads, costs[0].reads);
  EXPECT_EQ(costs[1].page_faults, costs[0].page_faults);
  EXPECT_EQ(costs[1].distcmp, costs[0].distcmp);
  EXPECT_EQ(costs[1].radius, costs[0].radius);
}

TEST(DamagedIndexDeathTest, DamagedTreeAndObjectFiles) {
  struct Case {
    const char* name;
    std::function<void(const DriverConfig&)> damage;
    const char* message;       // of the best-first searches
    const char* grow_message;  // of the box-growing search
  };
  // Entry 3 of the first node of level 2, whose children are at level 1.
  auto middle = [](TreeImage& t) { return t.son(t.descend(0, 2), 3); };
  const Case cases[] = {
      {"inner entry redirected to a leaf",
       [&](const DriverConfig& c) {
         edit_tree(c, [&](TreeImage& t) { put_int32(middle(t), t.descend(0, 0)); });
       },
       "load_search_node - block [0-9]+ of .*nasa.b has level 0, but its "
       "parent entry expects 1",
       "B_Entry::get_son - block [0-9]+ has level 0, expected 1"},
      {"inner entry redirected to the root (a cycle)",
       [&](const DriverConfig& c) {
         edit_tree(c, [&](TreeImage& t) { put_int32(middle(t), t.root()); });
       },
       "has level 3, but its parent entry expects 1", "has level 3, expected 1"},
      {"two inner entries share one subtree",
       [&](const DriverConfig& c) {
         edit_tree(c, [&](TreeImage& t) {
           const int32_t b = t.descend(0, 2);
           put_int32(t.son(b, 4), t.view(b).son(3));
         });
       },
       "is loaded twice in one search: the tree has a cycle or a shared "
       "subtree",
       "is loaded twice in one search"},
      {"leaf with the level byte of an inner node",
       [&](const DriverConfig& c) {
         edit_tree(c, [&](TreeImage& t) {
           t.node(t.right(t.descend(0, 0)))[node_layout::kLevel] = 1;
         });
       },
       "holds 15 entries, capacity 7", "holds 15 entries, capacity 7"},
      {"record of another object",
       [&](const DriverConfig& c) {
         edit_record(c, [](char* r) { put_int32(r, get_int32(r) + 1); });
       },
       "fetched_distance - the record at address [0-9]+ of .*nasa.raf holds "
       "object [0-9]+, but its leaf entry names object [0-9]+",
       "holds object [0-9]+, but its leaf entry names object"},
      {"record with a coordinate that is not a number",
       [&](const DriverConfig& c) {
         edit_record(c, [](char* r) {
           put_float(r + 8, std::numeric_limits<float>::quiet_NaN());
         });
       },
       "is at a distance nan from the query, not a number",
       "from the query, not a number"},
      {"leaf key beyond the cells a key holds",
       [&](const DriverConfig& c) {
         edit_tree(c, [&](TreeImage& t) {
           memset(t.entry(t.right(t.descend(0, 0)), 2), 0xFF, 4 * t.keysize());
         });
       },
       "check_decoded_cell - a key of entry 2 in block [0-9]+ of .*nasa.b "
       "decodes to cell coordinate [0-9]+ along pivot [0-9], outside the 0 to "
       "4095 that 2-word keys of 5 pivots hold",
       "check_decoded_cell - a key of entry 2 in block"},
      {"box corner beyond the cells a key holds",
       [&](const DriverConfig& c) {
         edit_tree(c, [&](TreeImage& t) {
           memset(t.min(t.descend(0, 2), 3), 0xFF, 4 * t.keysize());
         });
       },
       "check_decoded_cell - a key of entry 3 in block",
       "check_decoded_cell - a key of entry 3 in block"},
      {"child beyond the file",
       [&](const DriverConfig& c) {
         edit_tree(c, [&](TreeImage& t) { put_int32(middle(t), 100000); });
       },
       "Requested block 100000 is illegal.", "Requested block 100000 is illegal."},
      {"record address beyond the file",
       [&](const DriverConfig& c) {
         edit_tree(c, [&](TreeImage& t) {
           put_int32(t.obj_addr(t.right(t.descend(0, 0)), 1), 1 << 30);
         });
       },
       "Requested block [0-9]+ is illegal.", "Requested block [0-9]+ is illegal."},
      {"leaf copied over its right neighbour",
       [&](const DriverConfig& c) {
         edit_tree(c, [&](TreeImage& t) {
           const int32_t leaf = t.right(t.descend(0, 0));
           const int32_t next = t.right(leaf);
           // The copy keeps the neighbour's links, so the chain stays whole.
           constexpr int kLinks = node_layout::kLeft;
           constexpr int kEntries = node_layout::kHeaderSize;
           memcpy(t.node(next) + kEntries, t.node(leaf) + kEntries,
                  kBlock - kEntries);
           memcpy(t.node(next), t.node(leaf), kLinks);
         });
       },
       "note_verified - object [0-9]+ \\(the record at address [0-9]+ of "
       ".*nasa.raf\\) is reached twice in one search: two leaves of .*nasa.b "
       "hold it",
       "is reached twice in one search"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DriverConfig cfg = copy_index("case");
    c.damage(cfg);
    EXPECT_FATAL(check_and_search(cfg, PivotTableLayout::kCounted, -1),
                 c.message);
    EXPECT_FATAL(
        check_and_search(cfg, PivotTableLayout::kCounted, -1, true, true),
        c.grow_message);
  }
}

TEST(DamagedIndexDeathTest, PivotTableOfAnotherIndex) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> edit;  // of the table
    const char* message;
  };
  const Case cases[] = {
      {"count edited from 5 to 2",
       [](const std::string& t) {
         std::string s(1, '2');
         s.append(t, t.find('\n'), std::string::npos);
         return s;
       },
       "object [0-9]+, the first entry of the first leaf \\(block [0-9]+\\), "
       "lies in cell \\([0-9]+ [0-9]+\\) by the table, but its key decodes to"},
      {"two pivots swapped",
       [](const std::string& t) {
         std::vector<std::string> l = lines_of(t);
         std::swap(l[1], l[2]);
         std::string s;
         for (const std::string& x : l) s += x + "\n";
         return s;
       },
       "check_pivot_table - the pivot table .*ptable.txt does not belong to "
       "the index .*nasa.b: object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DriverConfig cfg = copy_index("table");
    const std::string table = cfg.index_folder + "ptable.txt";
    write_file(table, c.edit(read_file(table)));
    EXPECT_FATAL(check_and_search(cfg, PivotTableLayout::kCounted, -1),
                 c.message);
  }
}

// A bare table (no count line) read with another pivot count than the
// build took from it.
TEST(DamagedIndexDeathTest, BareTableReadWithAnotherCount) {
  DriverConfig cfg = small_config(fresh_folder("bare"), kN, kDim, kBlock);
  cfg.pivot_mode = PivotMode::kBareTable;
  cfg.table_layout = PivotTableLayout::kBare;
  write_colour_data(cfg.data_path, kN, kDim, 7);
  const std::vector<std::string> data = lines_of(read_file(cfg.data_path));
  std::string bare;
  for (int32_t id : {11, 250, 480, 610, 899})
    bare += std::to_string(id) + " 4 " + data[id] + "\n";
  write_file(cfg.index_folder + "ptable.txt", bare);
  testing::internal::CaptureStdout();
  build_index(cfg, 5);
  RestoredIndex r = restore_index(cfg, 0, 5);
  r.index->tree->close();
  testing::internal::GetCapturedStdout();
  check_and_search(cfg, PivotTableLayout::kBare, 5);
  for (int32_t count : {3, 4}) {
    SCOPED_TRACE(count);
    EXPECT_FATAL(check_and_search(cfg, PivotTableLayout::kBare, count),
                 "does not belong to the index .*: object [0-9]+, the first "
                 "entry of the first leaf");
  }
}

// A query so far from the pivots that its distance has no cell.
TEST(DamagedIndexDeathTest, QueryBeyondEveryCell) {
  const DriverConfig cfg = copy_index("far");
  Opened o(cfg, PivotTableLayout::kCounted, -1);
  const Object q = make_object(7, {1e30f, 0, 0, 0});
  EXPECT_FATAL(o.index.knn_best_first(q, 3),
               "knn_best_first - the distance of query 7 to pivot 0 is inf, "
               "which gives no cell of 0 to 2147483647");
  EXPECT_FATAL(o.index.knn_deferred(q, 3), "knn_deferred - the distance of");
  EXPECT_FATAL(o.index.knn_grow(q, 3, 0), "knn_grow - the distance of");
  EXPECT_FATAL(o.index.range_query_hilbert(q, 10),
               "range_query - the distance of query 7");
  EXPECT_FATAL(o.index.range_query_hilbert(make_object(9, {0, 0, 0, 0}),
                                           std::numeric_limits<double>::infinity()),
               "range_query - radius inf gives a half-width beyond every cell");
  // A cell just inside int32, whose box would pass it as it grows.
  o.index.distance_function = DistanceFunction::kChebyshev;
  o.index.cell_width = 0;
  const float* p = o.index.pivots[0].data.get();
  const Object near_top =
      make_object(8, {p[0] + 2147480000.0f, p[1], p[2], p[3]});
  EXPECT_FATAL(o.index.knn_grow(near_top, 3, 0),
               "knn_grow - the box around cell 2147[0-9]+ along pivot 0 of the "
               "query would pass cell 2147483647 as it grows to a half-width "
               "of 10002");
  // A range box that would pass int32 stops there: no object is that far.
  EXPECT_TRUE(o.index.range_query_hilbert(near_top, 1e9).empty());
}

// The tree header's key size changed within 1 .. num_piv: the entries are
// read in another format and the keys decode to cells of no sense, with the
// check before the queries and, for the searches' own checks, without it.
TEST(DamagedIndexDeathTest, HeaderKeySize) {
  for (int32_t ks : {1, 3, 4, 5}) {
    for (bool check : {true, false}) {
      SCOPED_TRACE(std::to_string(ks) + (check ? " checked" : " unchecked"));
      const DriverConfig cfg = copy_index("keysize");
      std::string tree = read_file(cfg.index_name() + ".b");
      put_int32(&tree[12], ks);
      write_file(cfg.index_name() + ".b", tree);
      EXPECT_FATAL(check_and_search(cfg, PivotTableLayout::kCounted, -1, check),
                   "does not belong to the index|check_decoded_cell|B_Node::|"
                   "expects|is illegal");
    }
  }
}

}  // namespace

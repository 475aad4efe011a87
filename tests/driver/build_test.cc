#include "driver/build.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "btree/b_tree.h"
#include "driver/data_reader.h"
#include "driver/staged_build.h"
#include "gtest/gtest.h"
#include "driver/bounding_boxes.h"
#include "index/hilbert.h"
#include "index/zorder.h"
#include "object/raf.h"
#include "storage/block_file.h"
#include "tests/driver/driver_test_util.h"
#include "tests/driver/tree_walk.h"
#include "tests/fatal.h"
#include "tests/read_faults.h"

namespace {

constexpr int32_t kN = 700;
constexpr int32_t kDim = 4;
constexpr int32_t kBlock = 256;  // leaves of 15 entries, inner nodes of 7

// One build shared by the tests of this file.
struct Built {
  DriverConfig cfg;
  std::string out;  // standard output of the build
  BuildOutcome outcome;
  double reads = 0, writes = 0, dists = 0;
};

Built& built() {
  static Built* b = [] {
    auto* b = new Built;
    const std::string dir = fresh_folder("build");
    b->cfg = small_config(dir, kN, kDim, kBlock);
    write_colour_data(b->cfg.data_path, kN, kDim, 11);
    testing::internal::CaptureStdout();
    b->outcome = build_index(b->cfg, 5);
    b->out = testing::internal::GetCapturedStdout();
    b->reads = block_reads;
    b->writes = block_writes;
    b->dists = distcmp;
    return b;
  }();
  return *b;
}

// The pivots exactly as the table holds them.
std::unique_ptr<MetricIndex> table_index(const DriverConfig& cfg) {
  auto index = std::make_unique<MetricIndex>(cfg.index_settings(-1));
  index->read_pivot_table(cfg.index_folder, PivotTableLayout::kCounted, 1,
                          false);
  return index;
}

// The cell of `o`, worked out here from the distances.
std::vector<int32_t> cell_of(const Object& o, const MetricIndex& index) {
  std::vector<int32_t> cell;
  for (int32_t i = 0; i < index.num_piv; ++i)
    cell.push_back(int32_t(
        std::floor(o.distance(index.pivots[i], index.distance_function) / 5.0)));
  return cell;
}

TEST(BuildTest, StandardOutput) {
  const Built& b = built();
  std::istringstream lines(b.out);
  std::string line;
  for (int32_t i = 0; i < kN; i += 100) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "reading object " + std::to_string(i));
  }
  // Selection trace: one line per pivot, then -1 unless all 5 were kept.
  const int32_t kept = b.outcome.index->num_piv;
  for (int32_t i = 0; i < kept + (kept < 5 ? 1 : 0); ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_NE(line.find(' '), std::string::npos) << line;
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "keysize:" + std::to_string(key_size(kept, 9)));
  for (int32_t i = 0; i < kN; i += 100) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "reading object " + std::to_string(i));
  }
  EXPECT_FALSE(std::getline(lines, line));
}

TEST(BuildTest, KeysFollowThePivotTableAndTheLeavesHoldEveryObject) {
  const Built& b = built();
  auto index = table_index(b.cfg);
  ASSERT_EQ(index->num_piv, b.outcome.index->num_piv);
  // The build's own pivots are those of the table.
  for (int32_t i = 0; i < index->num_piv; ++i)
    for (int32_t j = 0; j < kDim; ++j)
      EXPECT_EQ(b.outcome.index->pivots[i].data[j], index->pivots[i].data[j]);

  testing::internal::CaptureStdout();
  auto objects = read_objects(b.cfg.data_path, kN, kDim, 1000.0f);
  testing::internal::GetCapturedStdout();
  const int32_t ks = index->keysize();
  std::vector<std::pair<std::vector<uint32_t>, int32_t>> want;
  for (int32_t i = 0; i < kN; ++i) {
    std::vector<int32_t> cell = cell_of(objects[i], *index);
    std::vector<uint32_t> key(ks);
    hilbert_cell_key(key.data(), cell.data(), index->num_piv, ks);
    want.emplace_back(key, i);
  }
  std::sort(want.begin(), want.end());

  // bulkload.txt: every object once, in key order, equal keys by id.
  std::string list;
  for (auto& [key, id] : want) {
    list += std::to_string(id) + " ";
    for (uint32_t w : key) list += std::to_string(w) + " ";
    list += "\n";
  }
  EXPECT_EQ(read_file(b.cfg.index_folder + "bulkload.txt"), list);

  // The leaf chain holds the same sequence; each obj_addr holds its record.
  TreeShape shape = read_tree(b.cfg.index_name());
  ASSERT_EQ(shape.entries.size(), size_t(kN));
  MetricIndex reader;
  reader.dim = kDim;
  reader.raf = std::make_unique<RAF>();
  reader.raf->open(b.cfg.index_name(), nullptr);
  for (int32_t i = 0; i < kN; ++i) {
    const LeafEntry& e = shape.entries[i];
    EXPECT_EQ(e.id, want[i].second);
    EXPECT_EQ(e.key, want[i].first);
    auto o = reader.get_object(e.obj_addr);
    ASSERT_EQ(o->id, e.id);
    for (int32_t j = 0; j < kDim; ++j)
      EXPECT_EQ(o->data[j], objects[e.id].data[j]);
  }
}

TEST(BuildTest, CountersOfTheBuild) {
  const Built& b = built();
  const int32_t kept = b.outcome.index->num_piv;
  EXPECT_EQ(b.dists, double(kN) * kept);  // the keys only
  TreeShape shape = read_tree(b.cfg.index_name());
  ASSERT_GE(shape.height, 2);
  BlockFile raf(b.cfg.index_name() + ".raf", kBlock);
  // Reads: each node below the root once for the level above, the root,
  // the leftmost path, and the leaf chain twice. Writes: the new tree file
  // (4), each node appended and written, the object blocks and the leaves
  // once more.
  EXPECT_EQ(b.reads, (shape.nodes - 1) + 1 + shape.height +
                         2.0 * (shape.leaves - 1));
  EXPECT_EQ(b.writes,
            4 + 2.0 * shape.nodes + raf.get_num_of_blocks() + shape.leaves);
}

// Checks every non-leaf entry's corners against the cells below it: the
// lower corner is the least cell coordinate, but never above cell_bound.
TreeShape check_boxes(const std::string& name, int32_t n, int32_t ks,
                      int32_t cell_bound,
                      void (*decode)(int32_t*, const uint32_t*, int32_t,
                                     int32_t)) {
  return read_tree(name, [&](B_Entry* e, const std::vector<LeafEntry>& below) {
    std::vector<int32_t> lo(n), hi(n), want_lo(n, cell_bound), want_hi(n, 0);
    decode(lo.data(), e->min, ks, n);
    decode(hi.data(), e->max, ks, n);
    for (const LeafEntry& le : below) {
      std::vector<int32_t> cell(n);
      decode(cell.data(), le.key.data(), ks, n);
      for (int32_t i = 0; i < n; ++i) {
        want_lo[i] = std::min(want_lo[i], cell[i]);
        want_hi[i] = std::max(want_hi[i], cell[i]);
      }
    }
    EXPECT_EQ(lo, want_lo);
    EXPECT_EQ(hi, want_hi);
  });
}

void hilbert_decode_key(int32_t* cell, const uint32_t* key, int32_t ks,
                        int32_t n) {
  decode_key(cell, key, ks, n);
}

TEST(BuildTest, BoxesHoldEveryCellBelowThem) {
  const Built& b = built();
  const std::string tree_file = b.cfg.index_name() + ".b";
  const std::string raf_file = b.cfg.index_name() + ".raf";
  const std::string raf_before = read_file(raf_file);
  std::string after_first;
  // Twice with tessaly's bound (the same blocks again), then with a bound
  // below most cells.
  const int32_t bounds[] = {kCellBound, kCellBound, 2};
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    DriverConfig cfg = b.cfg;
    cfg.cell_bound = bounds[pass];
    block_writes = 0;
    RestoredIndex r = restore_index(cfg, 4, 5);
    const int32_t n = r.index->num_piv, ks = r.index->keysize();
    r.index->tree->close();
    TreeShape shape = check_boxes(cfg.index_name(), n, ks, cfg.cell_bound,
                                  hilbert_decode_key);
    // One write per non-leaf node; leaves are not written.
    EXPECT_EQ(block_writes, double(shape.nodes - shape.leaves));
    if (pass == 0) after_first = read_file(tree_file);
    if (pass == 1) {
      EXPECT_EQ(read_file(tree_file), after_first);
    }
  }
  EXPECT_EQ(read_file(raf_file), raf_before);
}

TEST(BuildTest, ZorderKeyListAndBoxes) {
  const Built& b = built();
  auto index = table_index(b.cfg);
  testing::internal::CaptureStdout();
  auto objects = read_objects(b.cfg.data_path, kN, kDim, 1000.0f);
  testing::internal::GetCapturedStdout();
  index->index_folder = fresh_folder("zorder");
  index->write_bulkload_zorder(objects.get(), kN);
  const int32_t n = index->num_piv, ks = index->keysize();
  const std::string name = index->index_folder + "nasa";
  {
    B_Tree tree;
    tree.init(name, kBlock, nullptr, ks);
    tree.bulkload(index->index_folder + "bulkload.txt");
    tree.load_root();
    std::vector<int32_t> box =
        compute_bounding_boxes_zorder(tree.root_ptr, *index, kCellBound);
    // The returned box is that of every cell.
    std::vector<int32_t> want(2 * n, 0);
    std::fill(want.begin(), want.begin() + n, kCellBound);
    for (int32_t i = 0; i < kN; ++i) {
      std::vector<int32_t> cell = cell_of(objects[i], *index);
      for (int32_t j = 0; j < n; ++j) {
        want[j] = std::min(want[j], cell[j]);
        want[n + j] = std::max(want[n + j], cell[j]);
      }
    }
    EXPECT_EQ(box, want);
    tree.close();
  }
  TreeShape shape = check_boxes(
      name, n, ks, kCellBound,
      [](int32_t* cell, const uint32_t* key, int32_t, int32_t n) {
        zorder_decode(cell, key, n, 9);
      });
  // Leaves in Z-order key order, equal keys by id.
  ASSERT_EQ(shape.entries.size(), size_t(kN));
  for (int32_t i = 1; i < kN; ++i)
    EXPECT_LT(std::make_pair(shape.entries[i - 1].key, shape.entries[i - 1].id),
              std::make_pair(shape.entries[i].key, shape.entries[i].id));
}

TEST(BuildTest, FirstCandidatesAndBareTableModes) {
  const std::string dir = fresh_folder("modes");
  DriverConfig cfg = small_config(dir, 300, kDim, 1024);
  write_colour_data(cfg.data_path, 300, kDim, 21);
  testing::internal::CaptureStdout();
  auto objects = read_objects(cfg.data_path, 300, kDim, 1000.0f);
  MetricIndex cands;
  cands.distance_function = cfg.distance;
  cands.num_cand = cfg.num_cand;
  cands.select_candidates(objects.get(), cfg.samples);

  // The table holds the first candidates, whatever the selection chose.
  cfg.pivot_mode = PivotMode::kFirstCandidates;
  BuildOutcome first = build_index(cfg, 4);
  testing::internal::GetCapturedStdout();
  auto table = table_index(cfg);
  ASSERT_EQ(table->num_piv, 4);
  for (int32_t i = 0; i < 4; ++i)
    EXPECT_EQ(table->pivots[i].id, cands.candidates[i].id);

  // A bare table in dataset units: read with the count given, scaled, and
  // left as it was; the keys follow the scaled pivots.
  std::string bare;
  for (int32_t id : {17, 230, 5}) {
    bare += std::to_string(id) + " " + std::to_string(kDim);
    for (int32_t j = 0; j < kDim; ++j) {
      char v[32];
      snprintf(v, sizeof v, " %g", objects[id].data[j] / 1000.0f);
      bare += v;
    }
    bare += "\n";
  }
  write_file(dir + "ptable.txt", bare);
  cfg.pivot_mode = PivotMode::kBareTable;
  testing::internal::CaptureStdout();
  BuildOutcome loaded = build_index(cfg, 3);
  const std::string out = testing::internal::GetCapturedStdout();
  // No selection trace: the reads and the key size only.
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.rfind("reading object ", 0) == 0 ||
                line == "keysize:" + std::to_string(key_size(3, 9)))
        << line;
  EXPECT_EQ(distcmp, 300.0 * 3);
  EXPECT_EQ(read_file(dir + "ptable.txt"), bare);
  const MetricIndex& index = *loaded.index;
  ASSERT_EQ(index.num_piv, 3);
  TreeShape shape = read_tree(cfg.index_name());
  for (const LeafEntry& e : shape.entries) {
    std::vector<int32_t> cell = cell_of(objects[e.id], index);
    std::vector<uint32_t> key(index.keysize());
    hilbert_cell_key(key.data(), cell.data(), 3, index.keysize());
    ASSERT_EQ(e.key, key) << e.id;
  }
  // The pivot objects themselves lie in cell 0 of their own pivot.
  EXPECT_EQ(cell_of(objects[230], index)[1], 0);
}

TEST(BuildDeathTest, FatalInputs) {
  struct Case {
    const char* name;
    std::string data;  // empty: no data file
    int32_t samples;
    const char* message;
  };
  std::string equal;
  for (int i = 0; i < 40; ++i) equal += "0.25 0.25 0.25 0.25\n";
  std::string bad = equal;
  bad.replace(bad.find("0.25", 100), 4, "0,25");
  // Line 6 (object 5) with a value too few, and with one too many.
  const size_t line6 = 5 * 20;
  std::string short_line = equal;
  short_line.erase(line6, 5);
  std::string long_line = equal;
  long_line.insert(line6, "0.25 ");
  const Case cases[] = {
      {"missing", "", 4, "Could not open the data file"},
      {"equal objects", equal, 4, "the pivot selection kept no pivot"},
      {"not a number", bad, 4, "value \"0,25\" of object 5 .* is not a number"},
      {"short", equal.substr(0, equal.size() - 10), 4,
       "ends inside object 39"},
      {"short line", short_line, 4,
       "^reading object 0\nread_objects - line 6 of .*data.txt holds 3 values, "
       "not 4 \\(it ends inside object 5\\)\n$"},
      {"long line", long_line, 4,
       "^reading object 0\nread_objects - line 6 of .*data.txt holds 5 values, "
       "not 4 \\(object 5 ends inside it\\)\n$"},
      {"no samples", equal, 0, "0 selection samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_folder("fatal");
    DriverConfig cfg = small_config(dir, 40, 4, kBlock);
    cfg.samples = c.samples;
    if (!c.data.empty()) write_file(cfg.data_path, c.data);
    EXPECT_FATAL(build_index(cfg, 3), c.message);
  }
}

// The data file has no count: after the n-th object only white space may
// follow. Both readers refuse more, whatever the layout, naming the file,
// n and dim.
TEST(BuildDeathTest, DataBeyondTheLastObject) {
  std::string lined;  // 40 objects, one a line
  for (int i = 0; i < 40; ++i) lined += "0.25 0.25 0.25 0.25\n";
  std::string paired;  // the same, two a line
  for (int i = 0; i < 20; ++i)
    paired += "0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25\n";
  struct Case {
    const char* name;
    std::string data;
    const char* follows;  // the token the message shows
  };
  const Case cases[] = {
      {"one object more", lined + "0.5 0.5 0.5 0.5\n", "0.5"},
      {"one value more, on a line of its own", lined + "0.75\n", "0.75"},
      {"one object more, two objects a line", paired + "0.5 0.5 0.5 0.5\n",
       "0.5"},
      {"text after blank lines", lined + "\n\n  end\n", "end"},
  };
  const std::string dir = fresh_folder("beyond");
  const std::string path = dir + "data.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.data);
    const std::string tail =
        std::string(" - .*data.txt holds more than 40 objects of 4 values "
                    "\\(\"") +
        c.follows + "\" follows object 39\\)\n$";
    EXPECT_FATAL(read_objects(path, 40, 4, 1000.0f),
                 "^reading object 0\nread_objects" + tail);
    EXPECT_FATAL(read_object_pointers(path, 40, 4, 1000.0f),
                 "^reading object 0\nread_object_pointers" + tail);
  }
  // White space alone after the last object: the file is read whole.
  write_file(path, lined + " \n\t\n\n");
  testing::internal::CaptureStdout();
  const auto objects = read_objects(path, 40, 4, 1000.0f);
  const auto pointers = read_object_pointers(path, 40, 4, 1000.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "reading object 0\nreading object 0\n");
  EXPECT_EQ(objects[39].data[3], 250.0f);
  EXPECT_EQ(pointers[39]->data[3], 250.0f);
}

// A read that fails in the middle of a data or query file is no end of the
// file: the reader names the file and the reason (before: "... ends inside
// object 37687").
TEST(BuildDeathTest, ReadErrorInTheMiddleOfAFileNamesIt) {
  const std::string dir = fresh_folder("read_error");
  const std::string path = dir + "data.txt";
  constexpr int32_t kObjects = 60000;
  std::string text;
  for (int32_t i = 0; i < kObjects; ++i) text += "1234.567 2.5 3.25 4.125\n";
  write_file(path, text);
  struct Case {
    const char* name;
    void (*read)(const std::string& path);
    const char* who;
  };
  const Case cases[] = {
      {"data file",
       [](const std::string& p) { read_objects(p, kObjects, 4, 1000.0f); },
       "read_objects"},
      {"query file",
       [](const std::string& p) {
         read_values(p, int64_t{kObjects} * 4, 1000.0f, "query file", 4);
       },
       "read_values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FATAL(
        {
          fail_reads_of(path, 2);
          c.read(path);
        },
        std::string("(^|\n)") + c.who + " - could not read " + path +
            ": Input/output error\n$");
  }
}

// A data file replaced (mv over it) or rewritten between the build's two
// reads ends the build before anything is committed: the index that was
// there stays, file for file, and the staging folder goes.
TEST(BuildDeathTest, DataFileChangedBetweenTheReads) {
  struct Case {
    const char* name;
    void (*change)(const DriverConfig&);
  };
  const Case cases[] = {
      {"replaced by mv, same bytes",
       [](const DriverConfig& cfg) {
         const std::string copy = cfg.data_path + ".copy";
         write_file(copy, read_file(cfg.data_path));
         std::rename(copy.c_str(), cfg.data_path.c_str());
       }},
      {"rewritten in place, longer",
       [](const DriverConfig& cfg) {
         std::string text = read_file(cfg.data_path);
         text.push_back('1');
         write_file(cfg.data_path, text);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_folder("changed");
    const DriverConfig cfg = small_config(dir, 300, kDim, kBlock);
    write_colour_data(cfg.data_path, 300, kDim, 3);
    testing::internal::CaptureStdout();
    build_index(cfg, 3).index->raf.reset();
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> names = build_file_names(cfg);
    std::vector<std::string> before;
    for (const std::string& n : names) before.push_back(read_file(dir + n));
    write_colour_data(cfg.data_path, 300, kDim, 4);  // the data of the new build
    EXPECT_FATAL(
        {
          StagedBuild staged(cfg.index_folder, names);
          g_between_data_reads = c.change;
          build_index(staged_config(cfg, staged.folder()), 3);
        },
        "read_object_pointers - .*data.txt changed since it was first read\n$");
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(read_file(dir + names[i]), before[i]) << names[i];
    for (const auto& e : std::filesystem::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().rfind(".build-", 0),
                std::string::npos);
  }
}

// Values the data file holds as numbers, but whose cells or distances the
// build cannot represent: the build ends with a message naming the objects.
TEST(BuildDeathTest, ObjectsTheKeysCannotHold) {
  struct Case {
    const char* name;
    int32_t object;     // whose first value is replaced
    const char* value;  // in dataset units, times 1000 as read
    const char* message;
  };
  const Case cases[] = {
      {"an outlier in the selection sample", 3, "1000",
       "write_bulkload_hilbert - object [0-9]+ of .*data.txt lies in cell "
       "[0-9]+ along pivot [0-9], but its [0-9]-word key holds cells below "
       "[0-9]+ exactly"},
      {"a distance overflowing in the selection", 3, "99999",
       "select_pivots - the distance between object [0-9]+ and object [0-9]+ "
       "of the data file overflows to infinity"},
      {"a distance overflowing in the keys", 150, "99999",
       "write_bulkload_hilbert - the distance between object 150 of "
       ".*data.txt and pivot 0 \\(object [0-9]+\\) overflows to infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_folder("unkeyed");
    DriverConfig cfg = small_config(dir, 200, kDim, kBlock);
    write_colour_data(cfg.data_path, 200, kDim, 3);
    std::vector<std::string> lines = lines_of(read_file(cfg.data_path));
    lines[c.object] = std::string(c.value) +
                      lines[c.object].substr(lines[c.object].find(' '));
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    write_file(cfg.data_path, text);
    EXPECT_FATAL(build_index(cfg, 5), c.message);
  }
}

TEST(BuildDeathTest, KeySizeAbovePivotCountIsFatal) {
  const Built& b = built();
  // A table of one pivot against a tree whose keys have more words.
  const std::string table = read_file(b.cfg.index_folder + "ptable.txt");
  const size_t second = table.find('\n', table.find('\n') + 1);
  const std::string dir = fresh_folder("keysize");
  DriverConfig cfg = b.cfg;
  for (const char* ext : {"nasa.b", "nasa.raf"})
    write_file(dir + ext, read_file(b.cfg.index_folder + ext));
  write_file(dir + "ptable.txt", "1\n" + table.substr(table.find('\n') + 1,
                                                      second - table.find('\n')));
  cfg.index_folder = dir;
  ASSERT_GE(key_size(b.outcome.index->num_piv, 9), 2);
  EXPECT_FATAL(restore_index(cfg, 4, 5), "key size 2 of the tree file");
}

}  // namespace

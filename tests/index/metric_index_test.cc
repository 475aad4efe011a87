#include "index/metric_index.h"

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "storage/text_scan.h"
#include "object/raf.h"
#include "storage/block_file.h"
#include "storage/cache.h"
#include "tests/index/index_test_util.h"
#include "tests/read_faults.h"

namespace {

// An index over `folder` with two pivots of three coordinates.
void two_pivots(MetricIndex& index, const std::string& folder) {
  index.index_folder = folder;
  index.dim = 3;
  index.num_piv = 2;
  index.pivots = std::make_unique<Object[]>(2);
  index.pivots[0] = make_object(7, {123.456789f, 1000.0f, 0.00001f});
  index.pivots[1] = make_object(12, {-2.5f, 0.0f, 65536.7f});
}

TEST(PivotTableTest, CountedTableBytesAndReadBack) {
  const std::string dir = fresh_folder("ptable");
  MetricIndex index;
  two_pivots(index, dir);
  index.write_pivot_table();
  EXPECT_EQ(read_file(dir + "ptable.txt"),
            "2\n7 3 123.457 1000 1e-05 \n12 3 -2.5 0 65536.7 \n");

  MetricIndex back;
  back.dim = 3;
  back.num_piv = 9;  // replaced by the table's count
  testing::internal::CaptureStdout();
  back.read_pivot_table(dir, PivotTableLayout::kCounted, 1000.0f, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "7\n12\n");
  ASSERT_EQ(back.num_piv, 2);
  EXPECT_EQ(back.pivots[0].id, 7);
  EXPECT_EQ(back.pivots[0].data[0], 123.457f);  // 6 significant digits
  EXPECT_EQ(back.pivots[0].data[2], 1e-05f);
  EXPECT_EQ(back.pivots[1].data[2], 65536.7f);

  // The build's reload gives the pivots the table's values in arrays of
  // their own: an object that shared the array keeps its coordinates.
  Object data_object = make_object(7, {123.456789f, 1000.0f, 0.00001f});
  index.pivots[0] = data_object;
  testing::internal::CaptureStdout();
  index.reload_pivots_from_table();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(index.pivots[0].data[0], 123.457f);
  EXPECT_EQ(data_object.data[0], 123.456789f);
}

TEST(PivotTableTest, BareTableScaledAndCut) {
  const std::string dir = fresh_folder("bare");
  write_file(dir + "ptable.txt", "5 3 0.123 1\n2\n9 3 4 5 6 11 3 7 8 9\n");
  for (float scale : {1000.0f, 1.0f}) {
    MetricIndex index;
    // The table is read from the folder named, not from the index's own.
    index.index_folder = "/nonexistent-folder/";
    index.dim = 3;
    index.num_piv = 2;  // from the command line: only two are read
    testing::internal::CaptureStdout();
    index.read_pivot_table(dir, PivotTableLayout::kBare, scale, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(index.index_folder, "/nonexistent-folder/");
    ASSERT_EQ(index.num_piv, 2);
    EXPECT_EQ(index.pivots[0].id, 5);
    EXPECT_EQ(index.pivots[0].data[0], scale == 1.0f ? 0.123f : 123.0f);
    EXPECT_EQ(index.pivots[1].id, 9);
    EXPECT_EQ(index.pivots[1].data[2], 6.0f * scale);
  }
}

TEST(PivotTableDeathTest, MalformedTablesAreFatal) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    PivotTableLayout layout;
    int32_t num_piv;
    const char* message;
  };
  const Case cases[] = {
      {"missing", nullptr, PivotTableLayout::kCounted, 1, "cannot be opened"},
      {"count 0", "0\n", PivotTableLayout::kCounted, 1, "not between 1 and 31"},
      {"count 32", "32\n", PivotTableLayout::kCounted, 1,
       "not between 1 and 31"},
      {"bare count 0", "1 3 1 2 3", PivotTableLayout::kBare, 0,
       "not between 1 and 31"},
      {"dimension", "1\n4 2 1 2 \n", PivotTableLayout::kCounted, 1,
       "dimension 2, not 3"},
      {"not a number", "1\n4 3 1 x 3 \n", PivotTableLayout::kCounted, 1,
       "\"x\" is not a number"},
      {"bad id", "1\n4.5 3 1 2 3 \n", PivotTableLayout::kCounted, 1,
       "not a number"},
      {"short", "2\n4 3 1 2 3 \n5 3 1 ", PivotTableLayout::kCounted, 1,
       "ends inside pivot 1"},
      {"bare short", "4 3 1 2 3", PivotTableLayout::kBare, 2,
       "ends before a pivot id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_folder("badtable");
    if (c.text != nullptr) write_file(dir + "ptable.txt", c.text);
    MetricIndex index;
    index.dim = 3;
    index.num_piv = c.num_piv;
    EXPECT_FATAL(index.read_pivot_table(dir, c.layout, 1.0f, false),
                 c.message);
  }
  // A table that is a directory is refused as such.
  const std::string dir = fresh_folder("tabledir");
  std::filesystem::create_directories(dir + "ptable.txt");
  MetricIndex index;
  index.dim = 3;
  EXPECT_FATAL(
      index.read_pivot_table(dir, PivotTableLayout::kCounted, 1.0f, false),
      "^MetricIndex::read_pivot_table - " + dir +
          "ptable.txt is not a regular file \\(a directory\\)\n$");
}

// A table whose read fails is no short table: the reader names it and the
// reason (before: "the table ends before the pivot count").
TEST(PivotTableDeathTest, ReadErrorNamesTheTable) {
  const std::string dir = fresh_folder("table_read_error");
  const std::string path = dir + "ptable.txt";
  write_file(path, "1\n4 3 1 2 3 \n");
  MetricIndex index;
  index.index_folder = dir;
  index.dim = 3;
  EXPECT_FATAL(
      {
        fail_reads_of(path);
        index.read_pivot_table(dir, PivotTableLayout::kCounted, 1.0f, false);
      },
      "^MetricIndex::read_pivot_table - could not read " + path +
          ": Input/output error\n$");
}

TEST(PivotTableDeathTest, UnwritableTableIsFatal) {
  MetricIndex index;
  two_pivots(index, "/nonexistent-folder/");
  EXPECT_FATAL(index.write_pivot_table(),
               "^MetricIndex::write_pivot_table - could not create "
               "/nonexistent-folder/ptable\\.txt: No such file or directory\n$");
}

// Pivots 0 and 10 on a line, Chebyshev distance, cells of width 5, 3 bits:
// every cell and key below can be worked out by hand.
class KeyListTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_folder("keylist");
    index_.index_folder = dir_;
    index_.distance_function = DistanceFunction::kChebyshev;
    index_.dim = 1;
    index_.num_piv = 2;
    index_.cell_width = 5.0;
    index_.bits = 3;
    index_.pivots = make_objects({{0}, {10}});
    // Cells (0,1), (2,0), (0,1), (1,1), (0,2): 5 lies on a cell boundary
    // and falls into the higher cell; objects 0 and 2 share a cell.
    objects_ = make_objects({{3}, {12}, {4}, {5}, {0}});
  }
  std::string dir_;
  MetricIndex index_;
  std::unique_ptr<Object[]> objects_;
};

TEST_F(KeyListTest, HilbertListBytes) {
  distcmp = 0;
  index_.write_bulkload_hilbert(objects_.get(), 5);
  EXPECT_EQ(distcmp, 10.0);  // num_piv per object
  // Codes from the 4 x 4 curve: (1,1) 2, (0,1) 3, (0,2) 4, (2,0) 14.
  EXPECT_EQ(read_file(dir_ + "bulkload.txt"),
            "3 2 \n0 3 \n2 3 \n4 4 \n1 14 \n");
  EXPECT_EQ(objects_[1].keysize, 1);
  EXPECT_EQ(objects_[1].key[0], 14u);
}

TEST_F(KeyListTest, ZorderListBytesAndText) {
  index_.write_bulkload_zorder(objects_.get(), 5);
  // Interleaved bits, coordinate 0 on top: (0,1) 1, (1,1) 3, (0,2) 4,
  // (2,0) 8.
  EXPECT_EQ(read_file(dir_ + "bulkload.txt"),
            "0 1 \n2 1 \n3 3 \n4 4 \n1 8 \n");
  EXPECT_EQ(objects_[1].key_text, std::string(28, '0') + "1000");
}

TEST_F(KeyListTest, EmptyListAndWideKeys) {
  index_.write_bulkload_hilbert(objects_.get(), 0);
  EXPECT_EQ(read_file(dir_ + "bulkload.txt"), "");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "bulkload.txt"));

  index_.bits = 17;  // 34 bits: two words
  EXPECT_EQ(index_.keysize(), 2);
  index_.bits = 16;
  EXPECT_EQ(index_.keysize(), 1);
}

TEST_F(KeyListTest, UnwritableListIsFatal) {
  index_.index_folder = "/nonexistent-folder/";
  EXPECT_EXIT(
      {
        fflush(stdout);
        dup2(2, 1);
        index_.write_bulkload_hilbert(objects_.get(), 5);
      },
      testing::ExitedWithCode(1),
      "^MetricIndex::write_bulkload - could not create "
      "/nonexistent-folder/bulkload\\.txt: No such file or directory\n$");
}

// A write that fails (here on a full device) is named with the reason,
// for the key list as for the pivot table.
TEST_F(KeyListTest, FailedWritesNameTheReason) {
  for (const bool table : {false, true}) {
    SCOPED_TRACE(table ? "pivot table" : "key list");
    const std::string path = dir_ + (table ? "ptable.txt" : "bulkload.txt");
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    EXPECT_FATAL(
        {
          if (table)
            index_.write_pivot_table();
          else
            index_.write_bulkload_hilbert(objects_.get(), 5);
        },
        std::string("^MetricIndex::write_") +
            (table ? "pivot_table" : "bulkload") + " - could not write " +
            path + ": No space left on device\n$");
  }
}

TEST(CellTest, GridAndNoGrid) {
  MetricIndex index;
  index.distance_function = DistanceFunction::kChebyshev;
  index.dim = 1;
  index.num_piv = 3;
  index.pivots = make_objects({{0}, {0.1f}, {20}});
  int32_t cell[3];
  index.cell_width = 5.0;
  index.object_cell(make_object(0, {10}), cell);  // 10, 9.9, 10
  EXPECT_EQ(cell[0], 2);
  EXPECT_EQ(cell[1], 1);
  EXPECT_EQ(cell[2], 2);
  index.cell_width = 0.0;
  index.object_cell(make_object(0, {7.9f}), cell);
  EXPECT_EQ(cell[0], 7);  // truncated distance
}

// Each index maps by its own distance, whatever another index in the
// process uses: from (0, 0), the object (3, 4) is 4 away by L-infinity and
// 4.1740... by L5, so with width 0.1 its cells differ (40 and 41).
TEST(CellTest, EachIndexMapsByItsOwnDistance) {
  const struct {
    DistanceFunction f;
    double want;  // distance of (3, 4) from the pivot
  } cases[] = {{DistanceFunction::kChebyshev, 4.0},
               {DistanceFunction::kL5Pow, std::pow(243.0 + 1024.0, 0.2)},
               {DistanceFunction::kL5Mul, std::pow(243.0 + 1024.0, 0.2)}};
  MetricIndex index[3];
  for (int i = 0; i < 3; ++i) {
    index[i].distance_function = cases[i].f;
    index[i].dim = 2;
    index[i].num_piv = 1;
    index[i].cell_width = 0.1;
    index[i].pivots = make_objects({{0, 0}});
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    int32_t cell[1];
    distcmp = 0;
    index[i].object_cell(make_object(0, {3, 4}), cell);
    EXPECT_EQ(cell[0], int32_t(std::floor(cases[i].want / 0.1)));
    EXPECT_EQ(distcmp, 1.0);
  }
}

TEST(CellTest, LinfFunctions) {
  MetricIndex index;
  index.num_piv = 3;
  const int32_t q[] = {1, 10, 5}, lo[] = {4, 2, 5}, hi[] = {6, 5, 9};
  EXPECT_EQ(index.linf_mindist(q, lo, hi), 5);  // 3 below, 5 above, inside
  const int32_t on_edge[] = {4, 5, 9};
  EXPECT_EQ(index.linf_mindist(on_edge, lo, hi), 0);
  EXPECT_EQ(index.linf_distance(q, lo), 8);
  index.num_piv = 0;
  EXPECT_EQ(index.linf_distance(q, lo), 0);
}

// An object file of 57 records of 16 values: 56 in block 0, one in block 1.
class GetObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    name_ = fresh_folder("getobj") + "nasa";
    std::vector<Object> objs;
    std::vector<Object*> ptrs;
    std::vector<int32_t> order;
    objs.reserve(57);
    for (int32_t i = 0; i < 57; ++i)
      objs.push_back(make_object(i, std::vector<float>(16, float(i))));
    for (int32_t i = 0; i < 57; ++i) {
      ptrs.push_back(&objs[i]);
      order.push_back(i);
    }
    RAF writer;
    writer.num_objects = 57;
    writer.create(name_, 4096, nullptr);
    addr_ = writer.write_objects(ptrs.data(), order.data());
    index_.dim = 16;
    index_.raf = std::make_unique<RAF>();
    index_.raf->open(name_, nullptr);
  }
  std::string name_;
  std::vector<int32_t> addr_;
  MetricIndex index_;
};

TEST_F(GetObjectTest, ByAddressWithAndWithoutCache) {
  ASSERT_EQ(addr_[56], 4096);
  block_reads = 0;
  EXPECT_EQ(index_.get_object(0)->id, 0);
  EXPECT_EQ(index_.get_object(addr_[55])->data[3], 55.0f);
  EXPECT_EQ(block_reads, 2.0);

  Cache cache(2, 4096);
  index_.cache = &cache;
  index_.raf->cache = &cache;
  block_reads = 0;
  EXPECT_EQ(index_.get_object(4096)->id, 56);
  EXPECT_EQ(index_.get_object(72)->id, 1);
  EXPECT_EQ(index_.get_object(144)->id, 2);  // a hit
  EXPECT_EQ(block_reads, 2.0);
  EXPECT_EQ(cache.page_faults, 2);
}

TEST_F(GetObjectTest, BadAddressesAreFatal) {
  EXPECT_FATAL(index_.get_object(-72), "negative object address -72");
  // 4040 + 72 crosses the end of block 0.
  EXPECT_FATAL(index_.get_object(4040), "would cross its block");
  // Inside the block but not at a record: the dimension field is data.
  EXPECT_FATAL(index_.get_object(36), "has dimension");
  EXPECT_FATAL(index_.get_object(3 * 4096), "Requested block 3 is illegal");
  index_.dim = 15;
  EXPECT_FATAL(index_.get_object(0), "dimension 16, not 15");
}

TEST(TextValuesTest, TokensAsTheFormattedInputReadsThem) {
  struct Case {
    const char* tok;
    bool ok;
    float want;
  };
  const Case cases[] = {
      {"0.1", true, 0.1f},   {"+2.5", true, 2.5f},  {"-0.75", true, -0.75f},
      {"1e-3", true, 1e-3f}, {".5", true, 0.5f},    {"0x10", true, 16.0f},
      {"1,5", false, 0},     {"abc", false, 0},     {"1.5x", false, 0},
      {"+-1", false, 0},     {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tok);
    float v = -1;
    EXPECT_EQ(parse_float(c.tok, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.want);
    }
  }
  // The nearest float of a long decimal, as strtof gives it.
  float v = 0;
  ASSERT_TRUE(parse_float("0.0123456789012345678", v));
  EXPECT_EQ(v, std::strtof("0.0123456789012345678", nullptr));
  int32_t i = 0;
  EXPECT_TRUE(parse_int32("+42", i));
  EXPECT_EQ(i, 42);
  EXPECT_FALSE(parse_int32("4.2", i));
  EXPECT_FALSE(parse_int32("99999999999", i));
}

TEST(TextValuesTest, TokensAcrossChunks) {
  const std::string dir = fresh_folder("tokens");
  // About 2.4 MB of values with varying lengths and separators: tokens
  // straddle the reader's chunk boundaries.
  std::string text;
  std::vector<float> want;
  for (int i = 0; i < 300000; ++i) {
    std::string tok = std::to_string(i % 977) + "." + std::to_string(i % 13);
    text += tok + (i % 5 == 0 ? "\n" : i % 7 == 0 ? "\t " : " ");
    want.push_back(std::strtof(tok.c_str(), nullptr));
  }
  text.pop_back();  // the last token ends the file
  write_file(dir + "values.txt", text);
  TextTokens in;
  ASSERT_TRUE(in.open(dir + "values.txt", "test"));
  float v = 0;
  bool bad = false;
  size_t n = 0;
  while (in.next_float(v, bad)) {
    ASSERT_LT(n, want.size());
    ASSERT_EQ(v, want[n]) << "value " << n;
    ++n;
  }
  EXPECT_FALSE(bad);
  EXPECT_EQ(n, want.size());

  // A token longer than a chunk is no number.
  write_file(dir + "long.txt", "1 " + std::string(3 << 20, '7') + " 2");
  TextTokens lng;
  ASSERT_TRUE(lng.open(dir + "long.txt", "test"));
  EXPECT_TRUE(lng.next_float(v, bad));
  EXPECT_FALSE(lng.next_float(v, bad));
  EXPECT_TRUE(bad);
  EXPECT_FALSE(TextTokens().open(dir + "missing.txt", "test"));
}

}  // namespace

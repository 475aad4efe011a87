#include "object/raf.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/block_file.h"
#include "storage/cache.h"
#include "storage/coding.h"
#include "tests/fatal.h"
#include "tests/temp_cleanup.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, so that tests never see each other's files.
std::string temp_base(const std::string& name) {
  // The process id keeps test programs running at once apart. Each call empties the folder, so a
  // second call within one test discards the files of the first; loops over cases rely on that for
  // a fresh start.
  const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::path(testing::TempDir()) /
                 ("raf_" + std::to_string(getpid()) + "_" + t->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  TempCleanup::add(dir.string());
  return (dir / name).string();
}

// A file that cannot be opened yields an empty vector, not an error.
std::vector<char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Value j of object i is i * 100 + j + 0.25, for instance 203.25 for the fourth value of object 2,
// so a misplaced record shows in its values as well as its id.
std::vector<std::unique_ptr<Object>> make_objects(int n, int32_t dim) {
  std::vector<std::unique_ptr<Object>> v;
  for (int i = 0; i < n; i++) {
    auto o = std::make_unique<Object>();
    o->id = i;
    o->dim = dim;
    o->data.reset(new float[dim]);
    for (int32_t j = 0; j < dim; j++) o->data[j] = i * 100.0f + j + 0.25f;
    v.push_back(std::move(o));
  }
  return v;
}

// The pointers are borrowed and hold only while v keeps its objects.
std::vector<Object*> pointers(const std::vector<std::unique_ptr<Object>>& v) {
  std::vector<Object*> p;
  for (const auto& o : v) p.push_back(o.get());
  return p;
}

// Addresses b * blocklength + offset, packed without any record reaching
// the block's last byte.
TEST(RafTest, AddressTableAndFileImage) {
  struct Case {
    const char* name;
    int n;
    int32_t dim, blocklength;
    std::vector<int32_t> want;  // empty: filled by `step` below
    int32_t per_block, blocks;
  } cases[] = {
      // 72-byte records: 56 per 4096-byte block, not 57.
      {"57 of 16 values", 57, 16, 4096, {}, 56, 2},
      // 64-byte records: 63 per block, not 64.
      {"64 of 64 bytes", 64, 14, 4096, {}, 63, 2},
      {"two per tiny block", 5, 2, 40, {0, 16, 40, 56, 80}, 2, 3},
      {"one per block", 3, 2, 17, {0, 17, 34}, 1, 3},
      {"empty objects", 3, 0, 20, {0, 8, 20}, 2, 2},
      {"no objects", 0, 16, 4096, {}, 0, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Record i goes to block i / per_block, slot i % per_block: with 57 records and 56 to a block,
    // the last lands at 1 * 4096 + 0 = 4096. With no objects the list rightly stays empty.
    if (c.want.empty()) {
      const int32_t size = 8 + 4 * c.dim;
      for (int i = 0; i < c.n; i++)
        c.want.push_back((i / c.per_block) * c.blocklength + (i % c.per_block) * size);
    }
    auto objs = make_objects(c.n, c.dim);
    std::vector<int32_t> order;
    // Reversed order makes record position and object id differ, so mixing up the two would show
    // in the file image.
    for (int i = c.n - 1; i >= 0; i--) order.push_back(i);  // reversed

    std::string base = temp_base("nasa");
    RAF raf;
    // write_objects receives bare pointers without a length, so the count has to be set
    // beforehand.
    raf.num_objects = c.n;
    raf.create(base, c.blocklength, nullptr);
    EXPECT_EQ(raf.cache, nullptr);
    // The counters are global and running, so only their growth across write_objects is compared.
    const double reads = block_reads, writes = block_writes;
    std::vector<int32_t> addr = raf.write_objects(pointers(objs).data(), order.data());
    EXPECT_EQ(addr, c.want);
    EXPECT_EQ(block_writes - writes, c.blocks);  // one append per block
    EXPECT_EQ(block_reads - reads, 0.0);
    EXPECT_EQ(raf.file->get_num_of_blocks(), c.blocks);

    // The whole file, byte for byte: header, records at their addresses,
    // zeros everywhere else.
    std::vector<char> want((c.blocks + 1) * static_cast<size_t>(c.blocklength), 0);
    // A header block with the block length and block count precedes the records. Address 0
    // therefore lies blocklength bytes into the file, and the image is one block longer than the
    // count.
    put_int32(want.data(), c.blocklength);
    put_int32(want.data() + 4, c.blocks);
    for (int i = 0; i < c.n; i++)
      objs[order[i]]->write_to_buffer(want.data() + c.blocklength + addr[i]);
    delete raf.file;  // closes it so that every byte is on disk
    // raf outlives the file object, so it must not be left holding a deleted pointer.
    raf.file = nullptr;
    EXPECT_EQ(file_bytes(base + ".raf"), want);
  }
}

// The last record that max_addressable_objects admits has an int32 address
// in the layout above, and the next one would not.
TEST(RafTest, AddressableObjectsEndWhereTheAddressesLeaveInt32) {
  struct Case {
    int32_t record_bytes, blocklength;
    int64_t want;  // -1: not worked out by hand
  } cases[] = {
      {72, 4096, 29360128},  // 16 values
      {228, 4096, 8912896},  // 55 values
      {264, 4096, 7864320},  // 64 values
      {64, 4096, -1},        // 63 a block
      {72, 1000, -1},        // the last block half addressable
      {16, 40, -1},
      {8, 17, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.record_bytes) + " of " +
                 std::to_string(c.blocklength));
    const int64_t n = max_addressable_objects(c.record_bytes, c.blocklength);
    if (c.want >= 0) {
      EXPECT_EQ(n, c.want);
    }
    const int64_t per_block = (c.blocklength - 1) / c.record_bytes;
    auto address = [&](int64_t i) {
      return (i / per_block) * c.blocklength + (i % per_block) * c.record_bytes;
    };
    EXPECT_LE(address(n - 1), INT32_MAX);
    EXPECT_GT(address(n), INT32_MAX);
  }
}

// The query side: reopen with a cache, fetch each record by its address.
TEST(RafTest, OpenKeepsStoredBlockLengthAndRecordsReadBack) {
  const int n = 30;
  auto objs = make_objects(n, 5);  // 28-byte records
  std::vector<int32_t> order;
  // 7 and 30 share no factor, so this visits each object once, in the order 0, 7, 14, 21, 28, 5
  // and so on.
  for (int i = 0; i < n; i++) order.push_back((i * 7) % n);
  std::string base = temp_base("nasa");
  std::vector<int32_t> addr;
  {
    // The builder goes out of scope before the file is reopened, so the reader depends only on
    // what was stored.
    RAF build;
    build.num_objects = n;
    build.create(base, 100, nullptr);
    addr = build.write_objects(pointers(objs).data(), order.data());
  }
  // Declared before raf, the cache is destroyed after it and so outlives the pointer that raf
  // keeps.
  Cache cache(4, 100);
  RAF raf;
  raf.open(base, &cache);
  EXPECT_EQ(raf.cache, &cache);
  ASSERT_EQ(raf.file->get_blocklength(), 100);  // not 4096
  EXPECT_EQ(raf.file->get_num_of_blocks(), 10);  // 3 per block
  std::vector<char> buf(100);
  for (int i = 0; i < n; i++) {
    // Record 4 has address 128, which is block 1, offset 28. Only the 72 bytes left in the block
    // are offered to the read below, so it cannot run into the next block.
    int32_t b = addr[i] / 100, off = addr[i] - b * 100;
    cache.read_block(buf.data(), b, &raf);
    Object o;
    EXPECT_EQ(o.read_from_buffer(buf.data() + off, 100 - off), 28);
    const Object& src = *objs[order[i]];
    EXPECT_EQ(o.id, src.id);
    ASSERT_EQ(o.dim, 5);
    for (int j = 0; j < 5; j++) EXPECT_EQ(o.data[j], src.data[j]);
  }
}

TEST(RafTest, CreateReplacesAnExistingFile) {
  std::string base = temp_base("nasa");
  auto objs = make_objects(3, 16);
  int32_t order[] = {0, 1, 2};
  {
    RAF raf;
    raf.num_objects = 3;
    raf.create(base, 4096, nullptr);
    raf.write_objects(pointers(objs).data(), order);
  }
  RAF raf;
  // Creation alone must drop the old records: nothing is written afterwards, and just the header
  // block of 4096 bytes remains.
  raf.create(base, 4096, nullptr);
  EXPECT_EQ(raf.file->get_num_of_blocks(), 0);
  EXPECT_EQ(fs::file_size(base + ".raf"), 4096u);
  std::string name = "x";
  RAF::add_suffix(name);
  EXPECT_EQ(name, "x.raf");
}

TEST(RafDeathTest, OpenOfMissingFile) {
  std::string base = temp_base("missing");
  EXPECT_FATAL(RAF().open(base, nullptr),
               "^RAF file " + base + ".raf does not exist\n$");
}

TEST(RafDeathTest, CreateThatCannotRemoveTheOldFile) {
  std::string base = temp_base("nasa");
  // A non-empty folder in the file's place makes the removal fail whatever rights the user has.
  fs::create_directories(base + ".raf/inside");
  EXPECT_FATAL(RAF().create(base, 4096, nullptr),
               "^RAF::create - could not remove " + base +
                   ".raf: Directory not empty\n$");
}

// A record must be strictly smaller than its block: 1021 values take 8 + 4 * 1021 = 4092 bytes and
// fit in 4096, while 1022 values take exactly 4096 and are refused.
TEST(RafDeathTest, RecordThatCannotFitABlock) {
  struct Case {
    int32_t dim, blocklength;
    const char* re;
  } cases[] = {
      {2, 16, "^RAF::write_objects - record of 16 bytes does not fit a block of 16 bytes\n$"},
      {1021, 4096, "record of 4092 bytes"},  // the largest record that fits
      {1022, 4096, "^RAF::write_objects - record of 4096 bytes does not fit a block of 4096 bytes\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dim);
    auto objs = make_objects(2, 2);
    // The large record comes last, so with 4096-byte blocks two 16-byte records are placed before
    // its size matters.
    objs.push_back(std::move(make_objects(1, c.dim)[0]));
    int32_t order[] = {0, 1, 2};
    std::string base = temp_base("nasa");
    RAF raf;
    raf.num_objects = 3;
    raf.create(base, c.blocklength, nullptr);
    if (c.dim == 1021) {
      // After two small records 32 bytes are used, and 32 + 4092 exceeds 4096, so the third record
      // opens block 1.
      EXPECT_EQ(raf.write_objects(pointers(objs).data(), order),
                (std::vector<int32_t>{0, 16, 4096}));
    } else {
      EXPECT_FATAL(raf.write_objects(pointers(objs).data(), order), c.re);
    }
  }
}

}  // namespace

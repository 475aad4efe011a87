#include "storage/cache.h"

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/storage/cache_model.h"
#include "tests/storage/storage_test_util.h"

namespace {

// Owners A, B, C, ... each on a block file of `blocks` blocks.
struct Owners {
  Owners(int n, int32_t blocks, int32_t blocklength = kBlock) {
    static int made = 0;
    for (int o = 0; o < n; o++) {
      auto file = std::make_unique<BlockFile>(
          temp_path(std::to_string(made++)), blocklength);
      for (int32_t i = 0; i < blocks; i++) {
        std::string b = original(o, i);
        b.resize(blocklength, '.');
        file->append_block(b.data());
      }
      files.push_back(std::move(file));
      owner.push_back(std::make_unique<Cacheable>());
      owner.back()->file = files.back().get();
    }
  }
  // Owner o's file opened again, for reading only: read_part then reads
  // its blocks in place in the file's mapping.
  void reopen_read_only(int o) {
    const std::string path = files[o]->get_filename();
    files[o] = std::make_unique<BlockFile>(path, 0, FileAccess::kReadOnly);
    owner[o]->file = files[o].get();
  }
  int index(const Cacheable* c) const {
    for (size_t o = 0; o < owner.size(); o++)
      if (owner[o].get() == c) return static_cast<int>(o);
    return -1;
  }
  std::vector<std::unique_ptr<BlockFile>> files;
  std::vector<std::unique_ptr<Cacheable>> owner;
};

std::string render(const LruSlots& s, const Owners& w) {
  return render_slots(s, [&w](const Cacheable* c) {
    return std::string(1, static_cast<char>('A' + w.index(c)));
  });
}

// One script with the state expected at its end. In slots, '-' is an empty slot and '*' marks a
// block not yet written back, so "A0* -" is a changed block 0 of A beside a free slot.
struct Scenario {
  const char* name;
  int32_t size;
  const char* script;  // rA0: read A's block 0, wB2: write, f: flush, c: clear
  int32_t page_faults;
  double reads, writes;
  const char* slots;
  int32_t next_victim;
  const char* last_read;  // tag of the last block read
};

TEST(CacheTest, Scenarios) {
  // A write-back counts as a page fault here. In "dirty victim is written back", wA0 takes a free
  // slot uncounted, rA1 faults once, rA2 faults twice (A0 written out, A2 read in) and rA0 once
  // more: 4 faults from 3 reads and 1 write. flush empties the slots but leaves next_victim, so in
  // the refill case A0 returns in slot 1, not 0. clear also resets page_faults, which is why "rA0
  // wA1 c rA1" ends with 1 fault but 2 reads.
  const Scenario cases[] = {
      {"no slots", 0, "rA0 rA1 wA0 rB0", 4, 3, 1, "", 0, "B0"},
      {"least recently used is evicted", 2, "rA0 rA1 rA0 rA2", 3, 3, 0,
       "A0 A2", 0, "A2"},
      {"hits count nothing", 2, "rA0 rA0 wA0 rA0", 1, 1, 0, "A0* -", 1, "w2"},
      {"write miss into a free slot counts nothing", 3, "wA0 wB0", 0, 0, 0,
       "A0* B0* -", 2, ""},
      {"dirty victim is written back", 2, "wA0 rA1 rA2 rA0", 4, 3, 1, "A2 A0",
       0, "w0"},
      {"write miss reaches the disk at flush", 2, "wA0 wA1 f", 2, 0, 2, "- -",
       0, ""},
      {"a slot refilled after flush is clean", 2, "wA0 f rA0 rA1 rA2", 4, 3, 1,
       "A1 A2", 0, "A2"},
      {"clear drops a dirty block and keeps next_victim", 3, "rA0 wA1 c rA1",
       1, 2, 0, "- - A1", 0, "A1"},
      {"clear then fill from next_victim", 3, "rA0 rA1 c rA2 rA3", 2, 4, 0,
       "A3 - A2", 1, "A3"},
      {"same block of two owners", 2, "rA0 rB0 rA0 rB0", 2, 2, 0, "A0 B0", 0,
       "B0"},
      {"another owner's block is a miss", 2, "rA0 rB0 rA0 rC0", 3, 3, 0,
       "A0 C0", 0, "C0"},
      {"write hit then eviction", 1, "rA0 wA0 rB1 rA0", 4, 3, 1, "A0", 0,
       "w1"},
  };
  for (const Scenario& c : cases) {
    SCOPED_TRACE(c.name);
    Owners w(3, 4);
    Cache cache(c.size, kBlock);
    // Zeroed after Owners has filled the files, so that only the script's own I/O is compared.
    block_reads = block_writes = 0;
    std::istringstream in(c.script);
    std::string step, last;
    char buf[kBlock];
    // k advances on f and c too, so a write is labelled by its place in the script: "rA0 rA0 wA0
    // rA0" reads back "w2".
    for (int k = 0; in >> step; k++) {
      if (step == "f") {
        cache.flush();
        continue;
      }
      if (step == "c") {
        cache.clear();
        continue;
      }
      Cacheable* o = w.owner[step[1] - 'A'].get();
      int32_t i = std::stoi(step.substr(2));
      if (step[0] == 'r') {
        EXPECT_TRUE(cache.read_block(buf, i, o));
        last = tag(std::string(buf, kBlock));
      } else {
        EXPECT_TRUE(cache.write_block(written(k).data(), i, o));
      }
    }
    EXPECT_EQ(cache.page_faults, c.page_faults);
    EXPECT_EQ(block_reads, c.reads);
    EXPECT_EQ(block_writes, c.writes);
    EXPECT_EQ(render(cache.get_slots(), w), c.slots);
    EXPECT_EQ(cache.get_slots().next_victim(), c.next_victim);
    EXPECT_EQ(last, c.last_read);
  }
}

std::map<ModelCache::Key, std::string> original_disk(int owners,
                                                     int32_t blocks) {
  std::map<ModelCache::Key, std::string> disk;
  for (int o = 0; o < owners; o++)
    for (int32_t i = 0; i < blocks; i++) disk[{o, i}] = original(o, i);
  return disk;
}

// Reads through the BlockFile, past the cache, so both cache and model must be flushed first. A
// failed ASSERT leaves only this helper, not the calling test.
void expect_files_match(const Owners& w,
                        const std::map<ModelCache::Key, std::string>& disk) {
  std::vector<char> buf(kBlock);
  for (const auto& [key, data] : disk) {
    w.files[key.first]->read_block(buf.data(), key.second);
    ASSERT_EQ(std::string(buf.begin(), buf.end()), data)
        << "owner " << key.first << " block " << key.second;
  }
}

// With `read_only`, the odd owners' files are open for reading only, and
// only the even owners are written.
TEST(CacheTest, AgreesWithLiteralModel) {
  struct Config {
    int32_t size;
    int owners;
    int32_t blocks;
    int steps;
    bool read_only;
  };
  const Config configs[] = {
      {0, 2, 5, 300, false},     {1, 2, 3, 2000, false},
      {2, 3, 4, 3000, false},    {5, 3, 6, 4000, false},
      {16, 3, 10, 4000, false},  {300, 3, 400, 6000, false},
      {0, 2, 5, 300, true},      {1, 2, 3, 2000, true},
      {5, 3, 6, 4000, true},     {16, 4, 10, 4000, true},
  };
  for (const Config& cf : configs) {
    SCOPED_TRACE("size " + std::to_string(cf.size) +
                 (cf.read_only ? ", read-only owners" : ""));
    Owners w(cf.owners, cf.blocks);
    if (cf.read_only)
      for (int o = 1; o < cf.owners; o += 2) w.reopen_read_only(o);
    auto disk = original_disk(cf.owners, cf.blocks);
    ModelCache m(cf.size, {true, true}, &disk);
    Cache cache(cf.size, kBlock);
    block_reads = block_writes = 0;
    std::mt19937 rng(12345 + cf.size);
    char buf[kBlock];
    for (int step = 0; step < cf.steps; step++) {
      int o = static_cast<int>(rng() % cf.owners);
      int32_t i = static_cast<int32_t>(rng() % cf.blocks);
      Cacheable* owner = w.owner[o].get();
      uint32_t op = rng() % 1000;
      if (cf.read_only && op >= 550 && op < 850) o &= ~1;
      owner = w.owner[o].get();
      if (op < 550) {
        // read_view: read_block without copying the slot out; read_part:
        // a part of the block.
        const char* got = buf;
        int32_t offset = 0, n = kBlock;
        if (op % 3 == 0) {
          cache.read_block(buf, i, owner);
        } else if (op % 3 == 1) {
          got = cache.read_view(i, owner, buf);
        } else {
          offset = static_cast<int32_t>(rng() % kBlock);
          n = static_cast<int32_t>(rng() % (kBlock - offset + 1));
          got = cache.read_part(i, offset, n, owner, buf);
        }
        ASSERT_EQ(std::string(got, n), m.read(i, o).substr(offset, n))
            << "step " << step;
      } else if (op < 850) {
        cache.write_block(written(step).data(), i, owner);
        m.write(written(step), i, o, true);
      } else if (op < 900) {
        ASSERT_EQ(cache.fix_block(i, owner), m.fix(i, o));
      } else if (op < 940) {
        ASSERT_TRUE(cache.unfix_block(i, owner));
        m.unfix(i, o);
      } else if (op < 955) {
        cache.unfix_all();
        m.unfix_all();
      } else if (op < 975) {
        cache.flush();
        m.flush();
      } else if (op < 995) {
        cache.clear();
        m.clear();
      } else {
        int32_t n = static_cast<int32_t>(rng() % (2 * cf.size + 2));
        cache.set_cachesize(n);
        m.set_cachesize(n);
      }
      compare_with_model(
          m, cache.get_slots(), cache.page_faults, step,
          [&w](const Cacheable* c) { return w.index(c); },
          [&cache](int32_t s) { return cache.in_place(s); });
      if (HasFatalFailure()) return;
    }
    cache.flush();
    m.flush();
    expect_files_match(w, disk);
  }
}

// A slot that read_part filled from a file open for reading only holds no
// copy of its block until it is written; every read sees the bytes of the
// slot.
TEST(CacheTest, SlotsReadInPlaceAndTheirCopies) {
  Owners w(1, 4);
  w.reopen_read_only(0);
  Cacheable* a = w.owner[0].get();
  Cache cache(2, kBlock);
  block_reads = 0;
  char spare[kBlock];
  char buf[kBlock];
  EXPECT_EQ(cache.read_part(1, 1, 3, a, spare), spare);
  EXPECT_EQ(std::string(spare, 3), "1..");
  EXPECT_EQ(std::string(cache.read_part(1, 0, 2, a, spare), 2), "A1");
  EXPECT_EQ(std::string(cache.read_view(1, a, spare), kBlock), original(0, 1));
  cache.read_block(buf, 1, a);
  EXPECT_EQ(std::string(buf, kBlock), original(0, 1));
  EXPECT_TRUE(cache.in_place(0));
  cache.write_block(written(7).data(), 1, a);
  EXPECT_FALSE(cache.in_place(0));
  cache.read_part(2, 0, 2, a, spare);
  EXPECT_EQ(std::string(cache.read_part(1, 0, 2, a, spare), 2), "w7");
  cache.read_part(3, 0, 2, a, spare);  // evicts block 2
  EXPECT_TRUE(cache.in_place(1));
  EXPECT_EQ(cache.page_faults, 3);
  EXPECT_EQ(block_reads, 3.0);
  EXPECT_EQ(render(cache.get_slots(), w), "A1* A3");
  cache.clear();  // drops the write, which could not reach the file
}

TEST(CacheTest, SetCachesizeFlushesAndKeepsPageFaults) {
  Owners w(1, 4);
  Cache cache(2, kBlock);
  Cacheable* a = w.owner[0].get();
  cache.write_block(written(0).data(), 1, a);
  char buf[kBlock];
  cache.read_block(buf, 2, a);
  cache.set_cachesize(3);
  EXPECT_EQ(cache.page_faults, 2);  // one read miss, one write-back
  EXPECT_EQ(cache.get_cachesize(), 3);
  EXPECT_EQ(render(cache.get_slots(), w), "- - -");
  EXPECT_EQ(cache.get_slots().next_victim(), 0);
  // Reads the file directly to prove that resizing wrote the changed block out rather than
  // dropping it.
  w.files[0]->read_block(buf, 1);
  EXPECT_EQ(tag(std::string(buf, kBlock)), "w0");
  EXPECT_EQ(cache.get_blocklength(), kBlock);
}

TEST(CacheDeathTest, FatalPaths) {
  Owners w(1, 3);
  Cacheable* a = w.owner[0].get();
  Cache cache(2, kBlock);
  char buf[kBlock] = {};
  EXPECT_FATAL(Cache(-1, kBlock), "^Cache size cannot be negative\n$");
  EXPECT_FATAL(Cache(2000000000, 4096),
               "^Cache - 2000000000 blocks of 4096 bytes need [0-9]+ bytes, "
               "more than the [0-9]+ bytes of memory of this machine\n$");
  EXPECT_FATAL(cache.set_cachesize(-2), "^Cache size cannot be negative\n$");
  EXPECT_FATAL(cache.read_block(buf, -1, a),
               "^Requested block -1 is illegal.\n$");
  EXPECT_FATAL(cache.read_block(buf, 3, a), "^Requested block 3 is illegal.\n$");
  EXPECT_FATAL(cache.write_block(buf, 3, a),
               "^Requested block 3 is illegal.\n$");
  EXPECT_FATAL(cache.fix_block(-1, a), "^Requested block -1 is illegal.\n$");
  EXPECT_FATAL(cache.unfix_block(3, a), "^Requested block 3 is illegal.\n$");

  // A block read in place whose file was shortened meanwhile.
  const int32_t page = static_cast<int32_t>(sysconf(_SC_PAGESIZE));
  Owners paged(1, 3, page);
  paged.reopen_read_only(0);
  Cacheable* p = paged.owner[0].get();
  Cache pages(2, page);
  std::vector<char> spare(page);
  pages.read_part(2, 0, 8, p, spare.data());
  EXPECT_FATAL(
      {
        if (truncate(paged.files[0]->get_filename().c_str(), 2 * page) != 0)
          exit(9);
        pages.read_part(2, 0, 8, p, spare.data());
      },
      "^BlockFile::read_block - block 2 of .* is gone: the file was "
      "shortened while open\n$");

  Owners wide(1, 2, 2 * kBlock);
  Cacheable* b = wide.owner[0].get();
  EXPECT_FATAL(cache.read_block(buf, 0, b),
               "^Cache::read_block - block length 32 of the file differs from "
               "the cache's 16\n$");
  EXPECT_FATAL(cache.write_block(buf, 0, b),
               "^Cache::write_block - block length 32 of the file differs from "
               "the cache's 16\n$");
}

}  // namespace

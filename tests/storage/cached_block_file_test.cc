/*
 * Checks CachedBlockFile, a block file with its own slots, by counted scripts and by a random run
 * against ModelCache. Its rules differ from those of Cache: writing back a victim is no page
 * fault, and flush leaves blocks and their dirty marks in place. make_file prepares the blocks,
 * after which the tests zero the global I/O counters. The random run ends by destroying the object
 * and reading the file again through a plain BlockFile, which shows what really reached the disk.
 */
#include "storage/cached_block_file.h"

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/storage/cache_model.h"
#include "tests/storage/storage_test_util.h"

namespace {

// A cached file of `blocks` original blocks (owner "A"); the version line
// it prints is swallowed.
std::unique_ptr<CachedBlockFile> make_file(const std::string& path,
                                           int32_t blocks, int32_t size) {
  // Capturing must surround the constructor alone, since that is where the line is printed. The
  // appends that follow must leave slots and page_faults untouched: the scenarios expect both to
  // start empty and never reset them.
  testing::internal::CaptureStdout();
  auto f = std::make_unique<CachedBlockFile>(path, kBlock, size);
  testing::internal::GetCapturedStdout();
  for (int32_t i = 0; i < blocks; i++) f->append_block(original(0, i).data());
  return f;
}

// There is a single owner, so its tag is left empty and a slot shows as "0*" rather than "A0*".
std::string render(const LruSlots& s) {
  return render_slots(s, [](const Cacheable*) { return std::string(); });
}

TEST(CachedBlockFileTest, PrintsItsVersion) {
  testing::internal::CaptureStdout();
  CachedBlockFile f(temp_path("f"), kBlock, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CachedBlockFile Version 1.0\n");
  EXPECT_EQ(f.get_cachesize(), 2);
  EXPECT_EQ(f.page_faults, 0);
}

TEST(CachedBlockFileTest, Scenarios) {
  struct Case {
    const char* name;
    int32_t size;
    const char* script;  // r3: read block 3, w1: write block 1, f: flush
    int32_t page_faults;
    double reads, writes;
    const char* slots;
  };
  // In "a slot flushed but still dirty is written again", w0 fills slot 0, f writes it and keeps
  // the mark, r1 takes slot 1, and r2 evicts block 0 and writes it a second time: 2 writes, yet
  // only the 2 reads are faults. With no slots, writes go straight to the file and still count no
  // fault.
  const Case cases[] = {
      {"no slots: reads fault, writes do not", 0, "r0 r1 w0 w2", 2, 2, 2, ""},
      {"dirty oldest victim written back without a fault", 2, "w0 r1 r2", 2,
       2, 1, "2 1"},
      {"write misses count nothing", 2, "w0 w1 w0", 0, 0, 0, "0* 1*"},
      {"flush keeps slots and flags", 2, "w0 r1 f", 1, 1, 1, "0* 1"},
      {"a slot flushed but still dirty is written again", 2, "w0 f r1 r2", 2,
       2, 2, "2 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = make_file(temp_path("f"), 4, c.size);
    block_reads = block_writes = 0;
    std::istringstream in(c.script);
    std::string step;
    char buf[kBlock];
    for (int k = 0; in >> step; k++) {
      if (step == "f") {
        f->flush();
      } else if (step[0] == 'r') {
        EXPECT_TRUE(f->read_block(buf, std::stoi(step.substr(1))));
      } else {
        EXPECT_TRUE(f->write_block(written(k).data(), std::stoi(step.substr(1))));
      }
    }
    EXPECT_EQ(f->page_faults, c.page_faults);
    EXPECT_EQ(block_reads, c.reads);
    EXPECT_EQ(block_writes, c.writes);
    EXPECT_EQ(render(f->get_slots()), c.slots);
  }
}

TEST(CachedBlockFileTest, AgreesWithLiteralModel) {
  for (int32_t size : {0, 1, 3, 8, 64}) {
    SCOPED_TRACE("size " + std::to_string(size));
    // More blocks than slots at the start, so evictions occur at every size; with size 0 there are
    // still 5 blocks.
    const int32_t blocks = size + 5;
    std::string path = temp_path(std::to_string(size));
    auto f = make_file(path, blocks, size);
    std::map<ModelCache::Key, std::string> disk;
    for (int32_t i = 0; i < blocks; i++) disk[{0, i}] = original(0, i);
    ModelCache m(size, {false, false}, &disk);
    block_reads = block_writes = 0;
    std::mt19937 rng(777 + size);
    char buf[kBlock];
    for (int step = 0; step < 3000; step++) {
      int32_t i = static_cast<int32_t>(rng() % blocks);
      uint32_t op = rng() % 1000;
      if (op < 550) {
        f->read_block(buf, i);
        ASSERT_EQ(std::string(buf, kBlock), m.read(i, 0)) << "step " << step;
      } else if (op < 850) {
        f->write_block(written(step).data(), i);
        m.write(written(step), i, 0, false);
      } else if (op < 900) {
        ASSERT_EQ(f->fix_block(i), m.fix(i, 0));
      } else if (op < 940) {
        // Succeeds for every legal block, whether or not it was fixed before.
        ASSERT_TRUE(f->unfix_block(i));
        m.unfix(i, 0);
      } else if (op < 960) {
        f->unfix_all();
        m.unfix_all();
      } else if (op < 995) {
        f->flush();
        m.flush();
      } else {
        int32_t n = static_cast<int32_t>(rng() % (2 * size + 2));
        f->set_cachesize(n);
        m.set_cachesize(n);
      }
      // The macro is needed because an ASSERT inside compare_with_model would end only that
      // function and let the loop run on.
      ASSERT_NO_FATAL_FAILURE(
          compare_with_model(m, f->get_slots(), f->page_faults, step));
    }
    // An illegal number is refused with false here, whereas Cache::unfix_block ends the program.
    EXPECT_FALSE(f->unfix_block(-1));
    EXPECT_FALSE(f->unfix_block(blocks));
    double writes_before = block_writes;
    int dirty = 0;
    // Counts what the destructor has to write. The model's current size is used, as set_cachesize
    // may have changed it, and a slot in state 0 is skipped even if its dirty flag is set. Blocks
    // flushed earlier still count, because flush keeps their marks.
    for (int32_t k = 0; k < m.size; k++) dirty += m.state[k] != 0 && m.dirty[k];
    m.flush();
    // Must come before the file is opened again below, or blocks still held in slots would be
    // missing from it.
    f.reset();  // the destructor flushes
    EXPECT_EQ(block_writes - writes_before, dirty);
    BlockFile plain(path, kBlock);
    for (int32_t i = 0; i < blocks; i++) {
      plain.read_block(buf, i);
      ModelCache::Key key(0, i);
      ASSERT_EQ(std::string(buf, kBlock), disk[key]) << "block " << i;
    }
  }
}

TEST(CachedBlockFileDeathTest, FatalPaths) {
  std::string path = temp_path("f");
  auto f = make_file(path, 3, 2);
  char buf[kBlock] = {};
  EXPECT_FATAL(f->read_block(buf, 3), "^The requested block 3 is illegal\n$");
  EXPECT_FATAL(f->read_block(buf, -1), "^The requested block -1 is illegal\n$");
  EXPECT_FATAL(f->write_block(buf, 3), "^Requested block 3 is illegal.\n$");
  EXPECT_FATAL(f->fix_block(-2), "^The Requested block -2 is illegal.\n$");
  EXPECT_FATAL(f->set_cachesize(-1), "^Cache size cannot be negative\n$");
  // The version line is printed before the size is checked, so it is part of the expected output.
  EXPECT_FATAL(CachedBlockFile(temp_path("g"), kBlock, -1),
               "^CachedBlockFile Version 1.0\nCache size cannot be negative$");
}

}  // namespace

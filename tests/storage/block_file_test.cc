#include "storage/block_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/storage/storage_test_util.h"

namespace {

// Exposes the position bookkeeping that the interface keeps private.
struct ProbeFile : BlockFile {
  using BlockFile::BlockFile;
  // Counts physical blocks, the header being 0, so block k of the interface is k + 1 here.
  int32_t act() const { return act_block; }
  bool is_new() const { return new_flag; }
};

std::string block_of(char c, int32_t n) { return std::string(n, c); }

TEST(BlockFileTest, NewFileIsOneZeroedHeaderBlock) {
  std::string path = temp_path("f");
  {
    ProbeFile f(path, 4096);
    EXPECT_TRUE(f.is_new());
    EXPECT_EQ(f.get_blocklength(), 4096);
    EXPECT_EQ(f.get_num_of_blocks(), 0);
    EXPECT_EQ(f.act(), 0);
  }
  // The two integers take 8 bytes of the header block, which leaves 4096 - 8 = 4088 zero bytes.
  EXPECT_EQ(read_file(path), le32(4096) + le32(0) + std::string(4088, '\0'));
  // For an existing file the length stored in its header wins over the constructor argument, so
  // 1024 is ignored.
  ProbeFile again(path, 1024);
  EXPECT_FALSE(again.is_new());
  EXPECT_EQ(again.get_blocklength(), 4096);
  EXPECT_EQ(again.get_num_of_blocks(), 0);
}

TEST(BlockFileTest, AppendNumbersBlocksAndKeepsTheFileImage) {
  std::string path = temp_path("f");
  const int32_t bl = 16;
  // Built with a count of 0; the count is patched in at byte 4 once all ten blocks are written.
  std::string image = le32(bl) + le32(0) + std::string(8, '\0');
  {
    BlockFile f(path, bl);
    for (int32_t k = 0; k < 10; k++) {
      EXPECT_EQ(f.append_block(block_of('a' + k, bl).data()), k);
      image += block_of('a' + k, bl);
      if (k == 0) {
        // Read while f is still open: the block and the raised count must both reach the file
        // during append, without waiting for the destructor.
        EXPECT_EQ(read_file(path), le32(bl) + le32(1) + std::string(8, '\0') +
                                        block_of('a', bl));
      }
    }
    EXPECT_EQ(f.get_num_of_blocks(), 10);
    // A second handle opened meanwhile sees every block and the count.
    BlockFile g(path, 0);
    EXPECT_EQ(g.get_num_of_blocks(), 10);
    std::vector<char> last(bl);
    g.read_block(last.data(), 9);
    EXPECT_EQ(std::string(last.begin(), last.end()), block_of('j', bl));
    // g has already read block 9, so seeing the new bytes shows that a handle does not serve reads
    // from an old copy.
    f.write_block(block_of('y', bl).data(), 9);
    g.read_block(last.data(), 9);
    EXPECT_EQ(std::string(last.begin(), last.end()), block_of('y', bl));
    // Puts the old contents back so that the file matches `image` again.
    f.write_block(block_of('j', bl).data(), 9);
  }
  image.replace(4, 4, le32(10));
  EXPECT_EQ(read_file(path), image);

  BlockFile f(path, 0);
  std::vector<char> buf(bl);
  // Jumps backwards and repeats a block, so a read cannot rely on the position the previous one
  // left behind.
  for (int32_t k : {9, 0, 5, 5, 9}) {
    f.read_block(buf.data(), k);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), block_of('a' + k, bl)) << k;
  }
  f.write_block(block_of('Z', bl).data(), 3);
  f.read_block(buf.data(), 3);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), block_of('Z', bl));
  // Block 3 lies behind the header and three blocks, at byte 4 * 16 = 64.
  EXPECT_EQ(read_file(path).substr((3 + 1) * bl, bl), block_of('Z', bl));
}

// A transfer of block k leaves the position at k + 2, or at 0 when that passes the last block.
// With three blocks, reading block 2 gives 0, reading block 0 gives 2 and writing block 1 gives 3.
// An append instead leaves the new block count, here 3.
TEST(BlockFileTest, PositionBookkeepingParksAfterTheLastBlock) {
  std::string path = temp_path("f");
  ProbeFile f(path, 8);
  for (int32_t k = 0; k < 3; k++) f.append_block(block_of('0' + k, 8).data());
  EXPECT_EQ(f.act(), 3);
  char buf[8];
  f.read_block(buf, 2);
  EXPECT_EQ(f.act(), 0);
  f.read_block(buf, 0);
  EXPECT_EQ(f.act(), 2);
  f.write_block(buf, 1);
  EXPECT_EQ(f.act(), 3);
  f.read_header(buf);
  EXPECT_EQ(f.act(), 1);
  f.delete_last_blocks(1);
  EXPECT_EQ(f.act(), 0);

  // With no blocks, the position after the header is already past the end, so it is 0 and not 1.
  ProbeFile empty(temp_path("e"), 16);
  char head[8];
  empty.set_header(head);
  EXPECT_EQ(empty.act(), 0);
}

TEST(BlockFileTest, CountersCountBlockTransfersOnly) {
  std::string path = temp_path("f");
  // Both counters are globals shared by all files, so they are reset first. Doing so before the
  // constructor also shows that creating the header counts as no block write.
  block_reads = block_writes = 0;
  BlockFile f(path, 32);
  std::vector<char> buf(32, 'x');
  f.append_block(buf.data());
  f.append_block(buf.data());
  // Reading the same block three times counts three reads; the two appends and one write below
  // make three writes.
  for (int k = 0; k < 3; k++) f.read_block(buf.data(), 1);
  f.write_block(buf.data(), 0);
  EXPECT_EQ(block_reads, 3.0);
  EXPECT_EQ(block_writes, 3.0);

  // As long as a block, 32 bytes, but only 32 - 8 = 24 are the user's part of the header, so the
  // last eight characters are not stored.
  std::string user = "0123456789abcdefghijklmnopqrstuv";
  f.set_header(user.data());
  std::vector<char> back(24);
  f.read_header(back.data());
  EXPECT_EQ(std::string(back.begin(), back.end()), user.substr(0, 24));
  EXPECT_EQ(read_file(path).substr(8, 24), user.substr(0, 24));
  EXPECT_EQ(block_reads, 3.0);
  EXPECT_EQ(block_writes, 3.0);
}

TEST(BlockFileTest, DeleteLastBlocks) {
  std::string path = temp_path("f");
  BlockFile f(path, 8);
  for (int32_t k = 0; k < 5; k++) f.append_block(block_of('a' + k, 8).data());
  std::string before = read_file(path);
  // Asking for more blocks than exist, or for a negative number, returns false and must leave
  // count and file untouched.
  EXPECT_FALSE(f.delete_last_blocks(6));
  EXPECT_FALSE(f.delete_last_blocks(-1));
  EXPECT_EQ(f.get_num_of_blocks(), 5);
  EXPECT_EQ(read_file(path), before);

  EXPECT_TRUE(f.delete_last_blocks(2));
  EXPECT_EQ(f.get_num_of_blocks(), 3);
  std::string after = read_file(path);
  EXPECT_EQ(after.size(), before.size());  // not shortened
  EXPECT_EQ(after.substr(4, 4), le32(3));
  // The next append takes the place of the first forgotten block.
  EXPECT_EQ(f.append_block(block_of('Q', 8).data()), 3);
  // Block 3 starts at byte 32 and now holds Q. Forgotten block 4, at byte 40, still has its old
  // bytes because deletion only lowers the count.
  after = read_file(path);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(4 * 8, 8), block_of('Q', 8));
  EXPECT_EQ(after.substr(5 * 8, 8), block_of('e', 8));
  // Zero is a valid request that removes nothing; four then removes every remaining block.
  EXPECT_TRUE(f.delete_last_blocks(0));
  EXPECT_TRUE(f.delete_last_blocks(4));
  EXPECT_EQ(f.get_num_of_blocks(), 0);
}

// Offsets beyond 2^31 bytes must not wrap: a sparse file of 1 MiB blocks.
TEST(BlockFileTest, OffsetsAreSixtyFourBit) {
  std::string path = temp_path("f");
  const int32_t bl = 1 << 20;
  // Block n - 1 starts at 2100 * 2^20 = 2202009600, above 2^31 = 2147483648; held in 32 signed
  // bits it would turn negative.
  const int32_t n = 2100;  // > 2^31 bytes in all
  std::string img = le32(bl) + le32(n);
  write_file(path, img);
  // Only the 8 header bytes were written. Extending the file to 2101 blocks makes its size agree
  // with the count in the header, without which the open would be refused.
  if (truncate(path.c_str(), static_cast<off_t>(n + 1) * bl) != 0)
    GTEST_SKIP() << "no sparse file support";
  {
    BlockFile f(path, 0);
    std::vector<char> buf(bl, 'k');
    f.write_block(buf.data(), n - 1);
    // Cleared so that the bytes checked next must come from the file and not from the earlier
    // fill.
    std::fill(buf.begin(), buf.end(), 0);
    f.read_block(buf.data(), n - 1);
    EXPECT_EQ(buf[0], 'k');
    EXPECT_EQ(buf[bl - 1], 'k');
  }
  // Looks at the byte through stdio, since a write and a read that wrapped the same way would
  // still agree with each other.
  FILE* raw = fopen(path.c_str(), "rb");
  ASSERT_NE(raw, nullptr);
  ASSERT_EQ(fseeko(raw, static_cast<off_t>(n) * bl, SEEK_SET), 0);
  EXPECT_EQ(fgetc(raw), 'k');
  fclose(raw);
  std::remove(path.c_str());
}

// An existing file is read from its mapping over the blocks its header
// declared at open; blocks appended later, and a new file's, from the file.
TEST(BlockFileTest, MappedBlocksAndThoseAppendedLater) {
  const std::string path = temp_path("f");
  const int32_t bl = 24;
  {
    BlockFile f(path, bl);
    for (char c : {'a', 'b', 'c'}) f.append_block(block_of(c, bl).data());
    EXPECT_EQ(f.mapped_blocks(), 0);
  }
  BlockFile reader(path, 0, FileAccess::kReadOnly);
  BlockFile f(path, 0);
  EXPECT_EQ(reader.mapped_blocks(), 3);
  EXPECT_EQ(f.mapped_blocks(), 3);
  for (char c : {'d', 'e'}) f.append_block(block_of(c, bl).data());
  f.write_block(block_of('B', bl).data(), 1);
  std::vector<char> buf(bl);
  std::string seen;
  for (int32_t i = 0; i < 5; i++) {
    f.read_block(buf.data(), i);
    seen += std::string(buf.begin(), buf.end()).substr(0, 1);
  }
  EXPECT_EQ(seen, "aBcde");
  reader.read_block(buf.data(), 1);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), block_of('B', bl));
  EXPECT_EQ(reader.get_num_of_blocks(), 3);
}

// Without the address space for a mapping the blocks are read from the file.
TEST(BlockFileDeathTest, FileThatCannotBeMappedIsReadFromTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space";
#endif
  const std::string path = temp_path("f");
  const int32_t bl = 1 << 20;
  const int32_t n = 1024;
  write_file(path, le32(bl) + le32(n));
  if (truncate(path.c_str(), static_cast<off_t>(n + 1) * bl) != 0)
    GTEST_SKIP() << "no sparse file support";
  {
    BlockFile f(path, 0);
    f.write_block(block_of('m', bl).data(), n - 1);
  }
  EXPECT_EXIT(
      {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit lim;
        lim.rlim_cur = lim.rlim_max =
            static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64 << 20);
        if (pages == 0 || setrlimit(RLIMIT_AS, &lim) != 0) exit(3);
        BlockFile f(path, 0, FileAccess::kReadOnly);
        if (f.mapped_blocks() != 0) exit(4);
        std::vector<char> buf(bl);
        f.read_block(buf.data(), n - 1);
        exit(buf[0] == 'm' && buf[bl - 1] == 'm' ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
}

// Another process shortens a mapped file: reading a block that is gone ends
// the program with a message naming the file, not with a bus error. (Past
// the new end only whole pages are gone; the rest of the page it falls in
// reads as zeros.)
TEST(BlockFileDeathTest, ShortenedMappedFileEndsWithItsName) {
  const int32_t page = static_cast<int32_t>(sysconf(_SC_PAGESIZE));
  for (FileAccess a : {FileAccess::kReadOnly, FileAccess::kReadWrite}) {
    const std::string path = temp_path(a == FileAccess::kReadOnly ? "r" : "w");
    {
      BlockFile w(path, page);
      for (char c : {'a', 'b', 'c'}) w.append_block(block_of(c, page).data());
    }
    BlockFile f(path, 0, a);
    ASSERT_EQ(f.mapped_blocks(), 3);
    std::vector<char> buf(page);
    f.read_block(buf.data(), 2);
    EXPECT_FATAL(
        {
          if (truncate(path.c_str(), 2 * page + 10) != 0) exit(9);
          f.read_block(buf.data(), 0);
          if (buf[0] != 'a') exit(8);
          f.read_block(buf.data(), 2);
        },
        "^BlockFile::read_block - block 2 of .*" +
            path.substr(path.rfind('/') + 1) +
            " is gone: the file was shortened while open\n$");
  }
}

// A bus error that no block read caused is left as it was: the program
// dies of it.
TEST(BlockFileDeathTest, OtherBusErrorsStayBusErrors) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reports bus errors itself";
#endif
  const std::string path = temp_path("f");
  const int32_t page = static_cast<int32_t>(sysconf(_SC_PAGESIZE));
  {
    BlockFile f(path, page);
    f.append_block(block_of('a', page).data());
  }
  BlockFile f(path, 0, FileAccess::kReadOnly);
  ASSERT_EQ(f.mapped_blocks(), 1);
  EXPECT_EXIT(
      {
        const int fd = open(path.c_str(), O_RDONLY);
        void* p = mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED || ftruncate(open(path.c_str(), O_RDWR), 0) != 0)
          exit(3);
        exit(static_cast<volatile char*>(p)[page]);
      },
      testing::KilledBySignal(SIGBUS), "");
}

TEST(BlockFileDeathTest, IllegalBlockNumbers) {
  std::string path = temp_path("f");
  BlockFile f(path, 8);
  f.append_block("abcdefgh");
  f.append_block("abcdefgh");
  char buf[8];
  // Two blocks exist, so the legal numbers are 0 and 1, and 2 is the first one past the end.
  EXPECT_FATAL(f.read_block(buf, -1), "^Requested block -1 is illegal.\n$");
  EXPECT_FATAL(f.read_block(buf, 2), "^Requested block 2 is illegal.\n$");
  EXPECT_FATAL(f.write_block(buf, 2), "^Requested block 2 is illegal.\n$");
  EXPECT_FATAL(f.write_block(buf, -7), "^Requested block -7 is illegal.\n$");
  // The counter is raised before the check: seen from an exit handler.
  EXPECT_FATAL(
      {
        block_reads = 0;
        atexit([] { fprintf(stderr, "reads=%g\n", block_reads); });
        f.read_block(buf, 5);
      },
      "^Requested block 5 is illegal.\nreads=1\n$");
}

// A forked child (as a death test forks) shares the descriptor and its
// offset; whatever it does there must not misplace the parent's transfers.
TEST(BlockFileDeathTest, ChildMovingTheSharedOffset) {
  std::string path = temp_path("f");
  BlockFile f(path, 8);
  for (char c : {'a', 'b', 'c'}) f.append_block(std::string(8, c).data());
  char buf[8];
  EXPECT_EXIT(
      {
        f.read_block(buf, 0);
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  // Block 3 belongs at byte 32. Had the child's read of block 0 left the shared offset at byte 16,
  // an append relying on it would overwrite block 1.
  f.append_block("dddddddd");
  f.read_block(buf, 2);
  EXPECT_EQ(std::string(buf, 8), "cccccccc");
  EXPECT_EQ(read_file(path), le32(8) + le32(4) + "aaaaaaaabbbbbbbbccccccccdddddddd");
}

TEST(BlockFileDeathTest, CreateAndOpenFailures) {
  // A block must at least hold the two header integers, so 7 is one byte too small.
  EXPECT_FATAL(BlockFile(temp_path("short"), 7),
               "^could not open file \\(failure in blockfile constructor\\)\n$");
  EXPECT_FATAL(BlockFile(temp_path("neg"), -1),
               "^could not open file \\(failure in blockfile constructor\\)\n$");
  EXPECT_FATAL(BlockFile("/nonexistent-dir/x.b", 64),
               "^BlockFile::BlockFile -- could not create file "
               "/nonexistent-dir/x.b: No such file or directory\n$");
}

// Opened for reading only, a file must exist; it is neither created nor
// changed, and every write is refused before it reaches the file.
TEST(BlockFileDeathTest, ReadOnlyOpenNeverWrites) {
  const std::string path = temp_path("ro");
  { BlockFile(path, 16).append_block("0123456789abcdef"); }
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const std::string bytes = read_file(path);
  struct stat before;
  // The modification time is compared as well as the bytes, because rewriting identical contents
  // would not show in the bytes alone.
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  {
    // The length of 64 is again ignored in favour of the stored 16.
    BlockFile f(path, 64, FileAccess::kReadOnly);
    EXPECT_FALSE(f.writable());
    EXPECT_EQ(f.get_blocklength(), 16);
    char buf[16];
    f.read_block(buf, 0);
    EXPECT_EQ(std::string(buf, 16), "0123456789abcdef");
    const std::string ro = " is open for reading only\n$";
    EXPECT_FATAL(f.write_block(buf, 0), "^BlockFile::write_block - .*" + ro);
    EXPECT_FATAL(f.append_block(buf), "^BlockFile::append_block - .*" + ro);
    EXPECT_FATAL(f.set_header(buf), "^BlockFile::set_header - .*" + ro);
    EXPECT_FATAL(f.delete_last_blocks(1),
                 "^BlockFile::delete_last_blocks - .*" + ro);
  }
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(read_file(path), bytes);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  const std::string missing = temp_path("missing");
  EXPECT_FATAL(BlockFile(missing, 64, FileAccess::kReadOnly),
               "^BlockFile::BlockFile -- could not open file .*missing.*: No "
               "such file or directory\n$");
  // The failed open must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// A path that is there but is no regular file is refused in either mode,
// at once: a named pipe is not waited on (the alarm ends a hang).
TEST(BlockFileDeathTest, OnlyRegularFilesAreOpened) {
  struct Case {
    const char* name;
    const char* kind;
    bool (*make)(const std::string& path);
  };
  // Opening a pipe for reading normally blocks until a writer appears, hence the alarm. The device
  // is reached through a symbolic link, so the kind reported is that of the link's target.
  const Case cases[] = {
      {"pipe", "a named pipe",
       [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }},
      {"folder", "a directory",
       [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }},
      {"device", "a character device",
       [](const std::string& p) { return symlink("/dev/null", p.c_str()) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path(c.name);
    ASSERT_TRUE(c.make(path));
    for (FileAccess a : {FileAccess::kReadWrite, FileAccess::kReadOnly})
      EXPECT_FATAL(
          {
            alarm(10);
            BlockFile f(path, 64, a);
          },
          std::string("^BlockFile::BlockFile - .*") + c.name +
              ".* is not a regular file \\(" + c.kind + "\\)\n$");
  }
  // A file that is there but may not be opened keeps its bytes and says why.
  if (geteuid() == 0) return;  // root may open it
  const std::string locked = temp_path("locked");
  write_file(locked, le32(8) + le32(0));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  EXPECT_FATAL(BlockFile(locked, 64), "^BlockFile::BlockFile -- could not "
                                      "open file .*: Permission denied\n$");
  // Access is restored so that read_file can check the bytes.
  ASSERT_EQ(chmod(locked.c_str(), 0644), 0);
  EXPECT_EQ(read_file(locked), le32(8) + le32(0));
}

TEST(BlockFileDeathTest, BadHeadersAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // In the last case the header promises 3 blocks of 8 bytes, which with the header block needs 32
  // bytes, but only 8 + 16 = 24 are there.
  const Case cases[] = {
      {"no header", "abc", "has no header \\(3 of 8 bytes\\)\n$"},
      {"tiny block", le32(4) + le32(0), "block length 4 of .* is below 8\n$"},
      {"negative count", le32(8) + le32(-1), "negative block count -1 in "},
      {"too short", le32(8) + le32(3) + std::string(16, '\0'),
       " is 24 bytes long, its header says 3 blocks of 8 bytes\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = temp_path("h");
    write_file(path, c.bytes);
    EXPECT_FATAL(BlockFile(path, 64),
                 std::string("^BlockFile::BlockFile - .*") + c.message);
  }
  // A file longer than its header says (forgotten blocks) is fine.
  std::string path = temp_path("long");
  // One block of 8 needs 16 bytes and the file has 38; the surplus need not be a whole number of
  // blocks.
  write_file(path, le32(8) + le32(1) + std::string(30, '\0'));
  BlockFile f(path, 64);
  EXPECT_EQ(f.get_num_of_blocks(), 1);
}

// Block 2 starts at byte 192, so cutting the file to 202 bytes leaves 10 of its 64. The append
// needs bytes 256 to 319, beyond the limit of 256; SIGXFSZ is ignored so that the write returns an
// error instead of the signal killing the process.
TEST(BlockFileDeathTest, ShortReadAndFailedWriteEndTheProgram) {
  std::string path = temp_path("f");
  BlockFile f(path, 64);
  std::vector<char> buf(64, 'b');
  for (int k = 0; k < 3; k++) f.append_block(buf.data());
  // The file shrinks under the open handle.
  EXPECT_FATAL(
      {
        if (truncate(path.c_str(), 64 * 3 + 10) != 0) exit(9);
        f.read_block(buf.data(), 2);
      },
      "^BlockFile::read_block - short read of block 2 in .* \\(10 of 64 "
      "bytes\\)\n$");
  // The file may not grow past its present size.
  EXPECT_FATAL(
      {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim;
        lim.rlim_cur = lim.rlim_max = 64 * 4;
        setrlimit(RLIMIT_FSIZE, &lim);
        f.append_block(buf.data());
      },
      "^BlockFile::append_block - ");
}

}  // namespace

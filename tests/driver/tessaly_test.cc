// tessaly run as a process.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/driver/driver_test_util.h"
#include "tests/files.h"
#include "tests/process.h"

namespace {

ProcessRun run_tessaly(const std::vector<std::string>& args) {
  const char* bin = std::getenv("TESSALY_BIN_DIR");
  std::string cmd =
      shell_quoted(std::string(bin ? bin : ".") + "/driver/tessaly");
  for (const std::string& a : args) {
    cmd.push_back(' ');
    cmd += shell_quoted(a);
  }
  return run_command(cmd);
}

size_t files_in(const std::string& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) n += e.exists();
  return n;
}

// A selection trace line: a candidate index (-1 at the stop), a blank and
// the score with six decimals.
bool is_trace_line(const std::string& s) {
  size_t i = s[0] == '-' ? 1 : 0;
  const size_t digits = i;
  while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == digits || i == s.size() || s[i++] != ' ') return false;
  const size_t whole = i;
  while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == whole || i == s.size() || s[i++] != '.') return false;
  const size_t frac = i;
  while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
  return i == s.size() && i - frac == 6;
}

// The number of a report line "<label><number>"; fails the test unless the
// line is exactly that.
std::string labelled(const std::string& line, const std::string& label) {
  EXPECT_EQ(line.substr(0, label.size()), label) << line;
  const std::string num = line.substr(std::min(label.size(), line.size()));
  EXPECT_FALSE(num.empty()) << line;
  EXPECT_EQ(num.find_first_not_of("0123456789.e+-"), std::string::npos) << line;
  return num;
}

// tessaly's fixed data set size: 112682 objects of 16 values.
constexpr int64_t kObjects = 112682;

TEST(TessalyTest, BuildsRestoresQueriesAndAppendsItsReport) {
  const std::string dir = fresh_folder("run");
  const std::string base = dir + "w";  // the base path has no separator
  std::filesystem::create_directories(base);
  write_colour_data(base + "/data.txt", kObjects, 16, 3);
  write_colour_data(base + "/queries.txt", 500, 16, 3, kObjects);

  const std::vector<std::string> args = {base, "10", "100", "5", "_res.txt",
                                         "data.txt", "queries.txt"};
  ProcessRun run = run_tessaly(args);
  ASSERT_EQ(run.exit_code, 0) << run.out.substr(run.out.size() - 500);

  // Standard output: the prompt, the first read, the selection trace, the
  // key size, the second read and the pivot ids.
  const std::string prompt = "input the base path: ";
  ASSERT_EQ(run.out.substr(0, prompt.size()), prompt);
  std::vector<std::string> out = lines_of(run.out.substr(prompt.size()));
  size_t i = 0;
  auto expect_reads = [&] {
    for (int64_t k = 0; k < kObjects; k += 100, ++i) {
      ASSERT_LT(i, out.size());
      ASSERT_EQ(out[i], "reading object " + std::to_string(k));
    }
  };
  expect_reads();
  size_t chosen = 0;
  for (; i < out.size() && is_trace_line(out[i]); ++i)
    chosen += out[i][0] != '-';
  ASSERT_GE(chosen, 1u);
  ASSERT_LE(chosen, 5u);
  ASSERT_LT(i, out.size());
  EXPECT_EQ(out[i++], chosen * 9 > 32 ? "keysize:2" : "keysize:1");
  expect_reads();
  // The pivot ids as the restore reads the table back.
  const std::vector<std::string> table =
      lines_of(read_file(base + "/ptable.txt"));
  ASSERT_EQ(table.size(), chosen + 1);
  EXPECT_EQ(table[0], std::to_string(chosen));
  ASSERT_EQ(out.size() - i, chosen);
  for (size_t p = 0; p < chosen; ++p)
    EXPECT_EQ(out[i + p], table[p + 1].substr(0, table[p + 1].find(' ')));

  // The report, appended to the base path followed directly by the name.
  std::vector<std::string> report = lines_of(read_file(dir + "w_res.txt"));
  ASSERT_EQ(report.size(), 9u);
  EXPECT_EQ(report[0],
            "*****************bulilding index***********num_piv=5"
            "***************");
  EXPECT_GT(std::stod(labelled(report[1], "Build I/O= ")), 2000.0);
  char want[32];
  snprintf(want, sizeof want, "%g", double(kObjects) * chosen);
  // The keys' distances only.
  EXPECT_EQ(labelled(report[2], "Build Distcmp= "), want);
  labelled(report[3], "Build Time= ");
  EXPECT_EQ(report[4], "************cachesize=100*****k=10******");
  labelled(report[5], "Time= ");
  const double reads = std::stod(labelled(report[6], "I/O= "));
  const double faults = std::stod(labelled(report[7], "Page Fault="));
  const double dists = std::stod(labelled(report[8], "Distcmp= "));
  // Per query: the root and the object blocks missed; the pivot distances
  // and the verified objects, each fetched object at most one miss.
  EXPECT_GE(reads, 1.0 + faults);
  EXPECT_GE(dists, double(chosen) + 10.0);
  EXPECT_GE(dists - chosen, faults);
  // A pruning index verifies far fewer objects than a scan.
  EXPECT_LT(dists, kObjects / 10.0);

  // A second run appends its own nine lines; the counts are the same.
  ASSERT_EQ(run_tessaly(args).exit_code, 0);
  std::vector<std::string> both = lines_of(read_file(dir + "w_res.txt"));
  ASSERT_EQ(both.size(), 18u);
  for (size_t l : {0, 1, 2, 4, 6, 7, 8}) {
    EXPECT_EQ(both[l], report[l]);
    EXPECT_EQ(both[9 + l], report[l]);
  }
}

// The index files of a tessaly base folder, by name.
std::map<std::string, std::string> index_files(const std::string& base) {
  std::map<std::string, std::string> files;
  for (const char* f : {"ptable.txt", "bulkload.txt", "nasa.b", "nasa.raf"})
    files[f] = read_file(base + "/" + f);
  return files;
}

// The folder `base` with a data set and a query file, and a run of tessaly
// on them with its report in <base>/r.txt.
void first_run(const std::string& base) {
  std::filesystem::create_directories(base);
  write_colour_data(base + "/data.txt", kObjects, 16, 3);
  write_colour_data(base + "/queries.txt", 500, 16, 3, kObjects);
  ASSERT_EQ(run_tessaly({base, "10", "100", "5", "/r.txt", "data.txt",
                         "queries.txt"})
                .exit_code,
            0);
}

// A cache larger than the machine's memory is refused before anything is
// written; one that fits the machine but not the process's address space
// ends the run with a message where the allocation fails, after the build,
// and the index of the run before stays as it was.
TEST(TessalyTest, CachesThatDoNotFitMemory) {
  const std::string base = fresh_folder("memory") + "m";
  ASSERT_NO_FATAL_FAILURE(first_run(base));
  const auto index = index_files(base);
  const std::string report = read_file(base + "/r.txt");
  const size_t files = files_in(base);

  ProcessRun huge = run_tessaly({base, "10", "100000000", "5", "/r.txt",
                                 "data.txt", "queries.txt"});
  EXPECT_EQ(huge.exit_code, 1);
  EXPECT_EQ(huge.out.find("input the base path: Cache - 100000000 blocks of "
                          "4096 bytes need "),
            0u)
      << huge.out;
  EXPECT_EQ(read_file(base + "/r.txt"), report);

#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory needs more address space than any limit
  // that would make the cache fail.
#else
  const uint64_t blocks =
      std::min<uint64_t>(sysconf(_SC_PHYS_PAGES) / 4 *
                             static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE)) /
                             4096,
                         2000000000);
  if (blocks * 4096 > (3ull << 30)) {
    const std::string cmd =
        "ulimit -v 2097152 && " +
        shell_quoted(std::string(std::getenv("TESSALY_BIN_DIR")) +
                     "/driver/tessaly") +
        " " + shell_quoted(base) + " 10 " + std::to_string(blocks) +
        " 5 /r.txt data.txt queries.txt";
    ProcessRun limited = run_command(cmd);
    EXPECT_EQ(limited.exit_code, 1);
    const std::string want = "tessaly - out of memory\n";
    ASSERT_GE(limited.out.size(), want.size());
    EXPECT_EQ(limited.out.substr(limited.out.size() - want.size()), want);
  }
#endif
  // Compared whole, not printed: the files are megabytes.
  EXPECT_TRUE(index_files(base) == index)
      << "the index of the run before changed";
  EXPECT_EQ(files_in(base), files) << "no build folder is left behind";
}

// A run whose report cannot be written, or whose files cannot all be moved
// to their names, leaves the index of the run before, byte for byte, and
// its report nowhere.
TEST(TessalyTest, ARunThatCannotKeepItsReportOrItsFilesKeepsTheOldIndex) {
  const std::string base = fresh_folder("keep") + "k";
  ASSERT_NO_FATAL_FAILURE(first_run(base));
  const auto index = index_files(base);
  const std::string report = read_file(base + "/r.txt");
  // Another data set, so that any of its files would differ.
  write_colour_data(base + "/data.txt", kObjects, 16, 4);
  ASSERT_EQ(symlink("/dev/full", (base + "/full").c_str()), 0);

  ProcessRun full = run_tessaly(
      {base, "10", "100", "5", "/full", "data.txt", "queries.txt"});
  EXPECT_EQ(full.exit_code, 1);
  const std::string want = "Could not write the result file " + base + "/full\n";
  ASSERT_GE(full.out.size(), want.size());
  EXPECT_EQ(full.out.substr(full.out.size() - want.size()), want);
  EXPECT_TRUE(index_files(base) == index);  // no diff of the files

  // nasa.raf cannot be set aside: it is a folder. The files moved before it
  // are put back and the report taken back off the result file.
  std::filesystem::remove(base + "/nasa.raf");
  std::filesystem::create_directory(base + "/nasa.raf");
  ProcessRun refused = run_tessaly(
      {base, "10", "100", "5", "/r.txt", "data.txt", "queries.txt"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("StagedBuild::commit - could not set aside " +
                             base + "/nasa.raf as " + base + "/.build-"),
            std::string::npos)
      << refused.out.substr(refused.out.size() - 300);
  EXPECT_TRUE(std::filesystem::is_directory(base + "/nasa.raf"));
  std::filesystem::remove(base + "/nasa.raf");
  write_file(base + "/nasa.raf", index.at("nasa.raf"));
  EXPECT_TRUE(index_files(base) == index);  // no diff of the files
  EXPECT_EQ(read_file(base + "/r.txt"), report);
  for (const auto& e : std::filesystem::directory_iterator(base))
    EXPECT_NE(e.path().filename().string().rfind(".build-", 0), 0u)
        << e.path();
}

// The data file has no count: one that holds an object more than the
// 112682 is refused after its first read, and the index and the report of
// the run before stay.
TEST(TessalyTest, ALongerDataFileIsRefusedAndTheOldIndexStays) {
  const std::string base = fresh_folder("longer") + "l";
  ASSERT_NO_FATAL_FAILURE(first_run(base));
  const auto index = index_files(base);
  const std::string report = read_file(base + "/r.txt");
  write_colour_data(base + "/data.txt", kObjects + 1, 16, 4);
  const std::string data = read_file(base + "/data.txt");
  const size_t last = data.rfind('\n', data.size() - 2) + 1;
  const std::string extra = data.substr(last, data.find(' ', last) - last);

  ProcessRun run = run_tessaly(
      {base, "10", "100", "5", "/r.txt", "data.txt", "queries.txt"});
  EXPECT_EQ(run.exit_code, 1);
  const std::string want = "read_objects - " + base +
                           "/data.txt holds more than 112682 objects of 16 "
                           "values (\"" + extra + "\" follows object 112681)\n";
  ASSERT_GE(run.out.size(), want.size());
  EXPECT_EQ(run.out.substr(run.out.size() - want.size()), want);
  EXPECT_TRUE(index_files(base) == index);  // no diff of the files
  EXPECT_EQ(read_file(base + "/r.txt"), report);
  for (const auto& e : std::filesystem::directory_iterator(base))
    EXPECT_NE(e.path().filename().string().rfind(".build-", 0), 0u)
        << e.path();
}

TEST(TessalyTest, BadCommandLinesWriteNothing) {
  const std::string dir = fresh_folder("usage");
  const std::string base = dir + "b";
  std::filesystem::create_directories(base);
  write_file(base + "/q.txt", "1 2 3");
  const size_t before = files_in(dir) + files_in(base);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {base, "10", "100", "5", "r.txt", "d.txt"},
      {base, "x", "100", "5", "r.txt", "d.txt", "q.txt"},
      {base, "10x", "100", "5", "r.txt", "d.txt", "q.txt"},
      {base, "0", "100", "5", "r.txt", "d.txt", "q.txt"},
      {base, "10", "-1", "5", "r.txt", "d.txt", "q.txt"},
      {base, "10", "100", "0", "r.txt", "d.txt", "q.txt"},
      {base, "10", "100", "32", "r.txt", "d.txt", "q.txt"},
      {base, "10", "", "5", "r.txt", "d.txt", "q.txt"},
      {"", "10", "100", "5", "r.txt", "d.txt", "q.txt"},  // not the root
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    ProcessRun run = run_tessaly(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out,
              "usage: tessaly base_path k cache_size num_piv result_file "
              "data_file query_file\n");
  }
  EXPECT_EQ(files_in(dir) + files_in(base), before);
}

TEST(TessalyTest, UnusableFilesEndTheRunBeforeTheBuild) {
  const std::string dir = fresh_folder("files");
  const std::string base = dir + "b";
  std::filesystem::create_directories(base);
  std::string queries;
  for (int i = 0; i < 500 * 16; ++i) queries += "0.0625 ";
  write_file(base + "/q.txt", queries);
  write_file(base + "/short_q.txt", queries.substr(0, queries.size() - 8));
  write_file(base + "/bad_q.txt", "0.1 0.2 zero " + queries);
  write_file(base + "/short.txt", "0.5 0.5\n0.25");
  write_file(base + "/bad.txt", "0.5 0.5 x1\n");
  write_file(base + "/nan_q.txt", "0.1 0.2 nan " + queries);
  write_file(base + "/huge_q.txt", "0.1 3e38 " + queries);
  write_file(base + "/inf.txt", "0.5 -inf\n");
  write_file(base + "/out.txt", "0.5 1.5e999\n");
  // Not regular files: refused at once, without waiting for a writer.
  ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(base + "/sub");
  // One object a line, but line 3 a value short; queries with line 4 a
  // value long.
  std::string row;
  for (int i = 0; i < 16; ++i) row += "0.5 ";
  row.back() = '\n';
  write_file(base + "/lines.txt", row + row + row.substr(4) + row + row);
  std::string q_lines;
  for (int i = 0; i < 500; ++i) q_lines += i == 3 ? "0.5 " + row : row;
  write_file(base + "/q_lines.txt", q_lines);
  // Tokens a message shows escaped and cut.
  write_file(base + "/bom.txt", "\xEF\xBB\xBF" "0.5 0.5\n");
  write_file(base + "/nul.txt", std::string("0.5 0\0.5\n", 9));
  write_file(base + "/long.txt", "0.5 " + std::string(3 << 20, '7') + "\n");
  struct Case {
    std::string result, data, query, message;
  };
  const Case cases[] = {
      {"/no/such/dir/r.txt", "d.txt", "q.txt",
       "Could not open the result file " + base + "/no/such/dir/r.txt\n"},
      {"/r.txt", "d.txt", "missing.txt",
       "Could not open the query file " + base + "/missing.txt\n"},
      {"/r.txt", "d.txt", "short_q.txt",
       "The query file " + base + "/short_q.txt holds 7999 values, 8000 "
       "needed\n"},
      {"/r.txt", "d.txt", "bad_q.txt",
       "Value \"zero\" of the query file " + base +
           "/bad_q.txt is not a number\n"},
      {"/r.txt", "missing.txt", "q.txt", "Could not open the data file"},
      {"/r.txt", "short.txt", "q.txt",
       "reading object 0\nread_objects - " + base +
           "/short.txt ends inside object 0 (112682 objects of 16 values "
           "needed)\n"},
      {"/r.txt", "bad.txt", "q.txt",
       "reading object 0\nread_objects - value \"x1\" of object 0 in " + base +
           "/bad.txt is not a number\n"},
      {"/r.txt", "d.txt", "nan_q.txt",
       "Value \"nan\" (number 2) of the query file " + base +
           "/nan_q.txt is not a finite number\n"},
      {"/r.txt", "d.txt", "huge_q.txt",
       "Value \"3e38\" (number 1) of the query file " + base +
           "/huge_q.txt times 1000 is beyond the float range\n"},
      {"/r.txt", "inf.txt", "q.txt",
       "reading object 0\nread_objects - value \"-inf\" of object 0 in " +
           base + "/inf.txt is not a finite number\n"},
      {"/r.txt", "out.txt", "q.txt",
       "reading object 0\nread_objects - value \"1.5e999\" of object 0 in " +
           base + "/out.txt is not a finite number\n"},
      {"/r.txt", "fifo", "q.txt",
       "read_objects - " + base + "/fifo is not a regular file (a named pipe)\n"},
      {"/r.txt", "sub", "q.txt",
       "read_objects - " + base + "/sub is not a regular file (a directory)\n"},
      {"/r.txt", "d.txt", "fifo",
       "read_values - " + base + "/fifo is not a regular file (a named pipe)\n"},
      {"/r.txt", "lines.txt", "q.txt",
       "reading object 0\nread_objects - line 3 of " + base +
           "/lines.txt holds 15 values, not 16 (it ends inside object 2)\n"},
      {"/r.txt", "d.txt", "q_lines.txt",
       "read_values - line 4 of the query file " + base +
           "/q_lines.txt holds 17 values, not 16 (object 3 ends inside it)\n"},
      {"/r.txt", "bom.txt", "q.txt",
       "reading object 0\nread_objects - value \"\\xef\\xbb\\xbf0.5\" of "
       "object 0 in " + base + "/bom.txt is not a number\n"},
      {"/r.txt", "nul.txt", "q.txt",
       "reading object 0\nread_objects - value \"0\\x00.5\" of object 0 in " +
           base + "/nul.txt is not a number\n"},
      {"/r.txt", "long.txt", "q.txt",
       "reading object 0\nread_objects - value \"" + std::string(40, '7') +
           "...\" of object 0 in " + base + "/long.txt is not a number\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ProcessRun run = run_tessaly({base, "10", "100", "5", c.result, c.data, c.query});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "input the base path: " + c.message);
    EXPECT_FALSE(std::filesystem::exists(base + "/ptable.txt"));
    if (std::filesystem::exists(base + "/r.txt")) {
      EXPECT_EQ(read_file(base + "/r.txt"), "");  // opened, nothing written
    }
  }
}

}  // namespace

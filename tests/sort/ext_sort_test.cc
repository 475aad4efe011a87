#include "sort/ext_sort.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "storage/fatal.h"
#include "tests/fatal.h"
#include "tests/files.h"
#include "tests/read_faults.h"
#include "tests/temp_cleanup.h"

namespace {

int32_t by_first(const void* a, const void* b) {
  // The sorter hands over pointers to record pointers, as qsort does for an array of pointers, so
  // one more step leads to the values.
  const double* x = *static_cast<double* const*>(a);
  const double* y = *static_cast<double* const*>(b);
  return x[0] < y[0] ? -1 : (x[0] > y[0] ? 1 : 0);
}

// Remembers the pass structure: the number of runs after each pass and
// the record counts of the runs that each merge finds.
class RecordingSort : public ExtSortVector {
 public:
  std::vector<int32_t> runs;
  std::vector<std::vector<int>> run_sizes;  // per merged pass
  int32_t make_runs() override {
    runs.push_back(ExtSortVector::make_runs());
    return runs.back();
  }
  int32_t merge_runs(int32_t pass, int32_t n) override {
    EXPECT_EQ(static_cast<size_t>(pass), runs.size() - 1);
    std::vector<int> sizes;
    for (int32_t r = 1; r <= n; r++) {
      // The files are counted before the base class merges them, because none may be left once the
      // sort has ended. A record is one line, so line ends give the record count, and the absence
      // of file n + 1 shows that n covers the whole pass.
      std::string text = read_file(run_file_name(pass, r));
      sizes.push_back(static_cast<int>(std::count(text.begin(), text.end(), '\n')));
    }
    EXPECT_EQ(fopen(run_file_name(pass, n + 1).c_str(), "r"), nullptr);
    run_sizes.push_back(sizes);
    runs.push_back(ExtSortVector::merge_runs(pass, n));
    return runs.back();
  }
};

std::string make_temp_dir() {
  std::string tmpl = testing::TempDir() + "ext_sort_XXXXXX";
  char* made = mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  TempCleanup::add(tmpl);
  return tmpl + "/";
}

std::set<std::string> dir_entries(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  closedir(d);
  return names;
}

int first_value(const std::string& line) { return std::stoi(line); }

void configure(ExtSortVector& s, int32_t dim, int32_t slots, const std::string& source,
               const std::string& destination, ExtSortCompare cmp = by_first) {
  s.dim = dim;
  s.compare_func = cmp;
  s.init(slots, source, destination);
}

// Sorts `text` with `dim` values per line into a fresh folder and returns
// the destination's text; the folder must then hold only the two files.
std::string sort_text(const std::string& text, int32_t dim, int32_t slots,
                      ExtSortCompare cmp, RecordingSort* recording = nullptr) {
  std::string dir = make_temp_dir();
  write_file(dir + "in.txt", text);
  RecordingSort local;
  RecordingSort& s = recording != nullptr ? *recording : local;
  configure(s, dim, slots, dir + "in.txt", dir + "out.txt", cmp);
  EXPECT_EQ(s.esort(), 0);
  EXPECT_EQ(dir_entries(dir), (std::set<std::string>{"in.txt", "out.txt"}));
  EXPECT_EQ(read_file(dir + "in.txt"), text);
  std::string sorted = read_file(dir + "out.txt");
  std::remove((dir + "in.txt").c_str());
  std::remove((dir + "out.txt").c_str());
  rmdir(dir.c_str());
  return sorted;
}

}  // namespace

TEST(ExtSortTest, MatchesStdSortOverRecordCountsAndSlots) {
  struct Case {
    const char* name;
    int records;
    int32_t slots;
    int key_range;
    std::vector<int32_t> runs;  // after pass 0, 1, ...
    std::vector<int> first_runs = {};  // records per run of pass 0, if given
  };
  // Each count is the one before divided by slots and rounded up, starting from the records: 500
  // records with 7 slots make 72 runs, then 11, 2 and 1. The last run takes what remains, as in 4,
  // 4 and 2 for ten records and four slots.
  const Case cases[] = {
      {"one run", 50, 64, 1000, {1}},
      {"exactly one load", 64, 64, 1000, {1}},
      {"ten records four slots", 10, 4, 1000, {3, 1}, {4, 4, 2}},
      {"nine records three slots", 9, 3, 1000, {3, 1}},
      {"five runs two slots", 10, 2, 1000, {5, 3, 2, 1}, {2, 2, 2, 2, 2}},
      {"many passes", 1000, 3, 100000, {334, 112, 38, 13, 5, 2, 1}},
      {"duplicates", 500, 7, 4, {72, 11, 2, 1}},
      {"all equal", 40, 6, 1, {7, 2, 1}},
      {"one merge of many runs", 20000, 1000, 1000000, {20, 1}},
  };
  std::mt19937 rng(12345);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < c.records; i++) {
      // Keys are centred on zero: a key_range of 1000 gives -500 to 499, and 1 gives nothing but
      // 0. The second value is the line's index, so no two lines are the same and a lost or
      // doubled one shows up in the multisets below.
      int key = static_cast<int>(rng() % c.key_range) - c.key_range / 2;
      std::string line = std::to_string(key) + " " + std::to_string(i) + " " +
                         std::to_string(static_cast<int>(rng() % 100) - 50);
      lines.push_back(line);
      text += line + "\n";
    }
    RecordingSort rec;
    std::vector<std::string> got = lines_of(sort_text(text, 3, c.slots, by_first, &rec));
    EXPECT_EQ(rec.runs, c.runs);
    for (const std::vector<int>& pass : rec.run_sizes) {
      EXPECT_EQ(std::accumulate(pass.begin(), pass.end(), 0), c.records);
      EXPECT_EQ(std::count(pass.begin(), pass.end(), 0), 0);
    }
    if (!c.first_runs.empty()) {
      EXPECT_EQ(rec.run_sizes.at(0), c.first_runs);
    }

    // by_first says nothing about the order of equal keys, so the keys are compared in sequence
    // and the whole lines only as multisets.
    std::vector<int> want_keys, got_keys;
    for (const std::string& l : lines) want_keys.push_back(first_value(l));
    for (const std::string& l : got) got_keys.push_back(first_value(l));
    std::sort(want_keys.begin(), want_keys.end());
    EXPECT_EQ(got_keys, want_keys);
    std::multiset<std::string> want_set(lines.begin(), lines.end());
    std::multiset<std::string> got_set(got.begin(), got.end());
    EXPECT_EQ(got_set, want_set);
  }
}

namespace {
int32_t all_values(const void* a, const void* b) {
  const double* x = *static_cast<double* const*>(a);
  const double* y = *static_cast<double* const*>(b);
  for (int i = 0; i < 2; i++) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}
}  // namespace

// The 3000 records are drawn from 50 * 50 = 2500 pairs, so some must repeat. As all_values ties
// only records that are identical in text, just one sorted file is possible and it can be compared
// as a whole.
TEST(ExtSortTest, TotalOrderGivesTheExactSortedFile) {
  std::mt19937 rng(99);
  std::vector<std::pair<int, int>> recs;
  std::string text;
  for (int i = 0; i < 3000; i++) {
    recs.emplace_back(static_cast<int>(rng() % 50), static_cast<int>(rng() % 50));
    text += std::to_string(recs.back().first) + " " + std::to_string(recs.back().second) + "\n";
  }
  std::sort(recs.begin(), recs.end());
  std::string want;
  for (auto& r : recs) want += std::to_string(r.first) + " " + std::to_string(r.second) + "\n";
  EXPECT_EQ(sort_text(text, 2, 5, all_values), want);
}

TEST(ExtSortTest, ReadsWhatFormattedInputReadsAndTruncatesOnOutput) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Values lose their fraction when written: 2.9 becomes 2 and -2.9 becomes -2. That is why
  // 2147483647.9 still fits an int32. A value may also end where a sign begins, so 7-1 is the two
  // values 7 and -1.
  const Case cases[] = {
      {"truncation toward zero", "2.9 1\n-2.9 2\n", "-2 2\n2 1\n"},
      {"no final line end, tabs, CRLF", "3\t1\r\n1  2\r\n\n2 3", "1 2\n2 3\n3 1\n"},
      {"number forms", "1e1 0\n.5e1 1\n+4 2\n0x3 3\n-0 4\n1.e0 5\n", "0 4\n1 5\n3 3\n4 2\n5 1\n10 0\n"},
      {"values glued by a sign", "7-1\n6+2\n", "6 2\n7 -1\n"},
      {"int32 bounds", "2147483647.9 0\n-2147483648.9 1\n", "-2147483648 1\n2147483647 0\n"},
      {"long integers", "000000000000000000000000012 1\n2147483647 0\n1.5e2 2\n",
       "12 1\n150 2\n2147483647 0\n"},
      {"empty", "", ""},
      {"only white space", "  \n\t\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sort_text(c.in, 2, 2, by_first), c.want);
  }
}

namespace {

// A random number text of one of the forms that "%lf" reads.
std::string random_number(std::mt19937& rng) {
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; i++) d += static_cast<char>('0' + rng() % 10);
    return d;
  };
  // Forms whose text the library takes in a way of its own: an exponent
  // without digits is taken and ignored, "0x." is zero, "0e5" a zero.
  static const char* const words[] = {
      "inf",  "INF",     "Infinity", "nan",     "NaN", "0x1.8p3", "0XaBc",  "0x.4P-2",
      "1e308", "4.9e-324", "1e999",  "5e",      "5E+", "0x1p",    "0X1P-",  "0x.",
      "0e5",  "0",       "0x1.",     "7.e"};
  std::string sign = rng() % 3 == 0 ? (rng() % 2 ? "-" : "+") : "";
  switch (rng() % 5) {
    case 0: return sign + digits(1 + rng() % 25);
    // The part before the point may be empty, as in .25, but at least one digit follows, so a lone
    // point, which is no number, cannot come up.
    case 1: return sign + digits(rng() % 4) + "." + digits(1 + rng() % 20);
    case 2: return sign + digits(1 + rng() % 3) + (rng() % 2 ? "e" : "E") +
                   (rng() % 2 ? "-" : "") + digits(1 + rng() % 3);
    case 3: return sign + digits(1 + rng() % 5) + ".";
    default: return sign + words[rng() % (sizeof words / sizeof *words)];
  }
}

// The record read of the formatted input that the hand-written one stands for.
bool formatted_read(FILE* f, double* r, int dim) {
  if (feof(f)) return false;
  if (fscanf(f, "%lf", &r[0]) != 1) return false;
  for (int i = 1; i < dim; i++) EXPECT_EQ(fscanf(f, " %lf", &r[i]), 1);
  // White space in a format matches any run of blanks and line ends, even none, so blank lines are
  // taken along with the record. Nothing is converted, hence the 0.
  EXPECT_EQ(fscanf(f, "\n"), 0);
  return true;
}

}  // namespace

TEST(ExtSortTest, ReadRecordAgreesWithFormattedInput) {
  std::mt19937 rng(4242);
  const char* const blanks[] = {" ", "\t", "  ", " \r", "\v"};
  std::string text;
  for (int line = 0; line < 2000; line++) {
    for (int i = 0; i < 3; i++) {
      if (i > 0) text += blanks[rng() % 5];
      text += random_number(rng);
    }
    text += line % 7 == 0 ? "\r\n\n" : "\n";
  }
  text += "1 2 3";  // no final line end
  std::string dir = make_temp_dir();
  write_file(dir + "numbers.txt", text);
  FILE* a = fopen((dir + "numbers.txt").c_str(), "r");
  FILE* b = fopen((dir + "numbers.txt").c_str(), "r");
  ExtSortVector s;
  s.dim = 3;
  void* rec = s.new_record();
  double want[3];
  for (int n = 0;; n++) {
    SCOPED_TRACE(n);
    // Both streams read the same file in step. Position and end-of-file flag must agree as well as
    // the result, since a reader that takes one character more or less starts the next record
    // differently. The last round, in which both return false, is checked before the loop ends.
    bool got_one = s.read_record(a, rec);
    ASSERT_EQ(got_one, formatted_read(b, want, 3));
    ASSERT_EQ(ftell(a), ftell(b));
    ASSERT_EQ(feof(a) != 0, feof(b) != 0);
    if (!got_one) break;
    const double* got = static_cast<const double*>(rec);
    for (int i = 0; i < 3; i++) {
      // NaN is unequal even to itself and can have different bit patterns. Everything else is
      // compared byte by byte, which also tells -0 from 0 and finds a difference in the last bit.
      if (std::isnan(want[i])) {
        EXPECT_TRUE(std::isnan(got[i]));
      } else {
        EXPECT_EQ(memcmp(&got[i], &want[i], sizeof(double)), 0) << got[i] << " vs " << want[i];
      }
    }
  }
  s.destroy_record(&rec);
  fclose(a);
  fclose(b);
}

TEST(ExtSortTest, RunFilesGoNextToADestinationWithoutFolder) {
  std::string dir = make_temp_dir();
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  write_file("in.txt", "5\n4\n3\n2\n1\n");
  ExtSortVector s;
  configure(s, 1, 2, "in.txt", "out.txt");
  EXPECT_EQ(s.run_prefix, "");
  EXPECT_EQ(s.run_file_name(0, 1), "0-1.es");
  EXPECT_EQ(s.esort(), 0);
  EXPECT_EQ(read_file("out.txt"), "1\n2\n3\n4\n5\n");
  // The same object sorts again after a new init.
  s.init(3, "out.txt", dir + "again.txt");
  // init takes the prefix anew from the destination: out.txt gave an empty one, and dir +
  // "again.txt" gives dir.
  EXPECT_EQ(s.run_file_name(2, 10), dir + "2-10.es");
  EXPECT_EQ(s.esort(), 0);
  EXPECT_EQ(read_file("again.txt"), "1\n2\n3\n4\n5\n");
  EXPECT_EQ(dir_entries(dir), (std::set<std::string>{"in.txt", "out.txt", "again.txt"}));
  // The working folder belongs to the whole process, so later tests would otherwise run in this
  // one.
  ASSERT_EQ(chdir(old), 0);
}

namespace {

// The file-descriptor limit that leaves exactly `n` descriptors free.
rlim_t limit_leaving(int n) {
  std::set<int> open_fds;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The descriptor of the directory stream itself shows up in the listing but is closed below,
    // so it counts as free.
    if (name != "." && name != ".." && std::stoi(name) != dirfd(d)) {
      open_fds.insert(std::stoi(name));
    }
  }
  closedir(d);
  // New descriptors take the lowest free number and must stay below the limit. With 0, 1 and 2
  // open and n = 2, the loop passes 3 and 4 and stops at 5, so the limit 5 allows just those two.
  int fd = 0;
  for (int free_fds = 0;; fd++) {
    if (open_fds.count(fd) == 0 && ++free_fds > n) break;
  }
  return static_cast<rlim_t>(fd);
}

// Sorts 30 runs of one record each with 40 slots under a descriptor limit
// that leaves `free_fds` descriptors; exits 0 when the output is right.
void sort_under_fd_limit(int free_fds) {
  std::string dir = make_temp_dir();
  std::string text;
  for (int i = 30; i >= 1; i--) text += std::to_string(i) + "\n";
  write_file(dir + "in.txt", text);
  ExtSortVector s;
  configure(s, 1, 2, dir + "in.txt", dir + "out.txt");
  // A first merge without the limit: the sanitizers' type checks need
  // descriptors when they meet a class for the first time.
  EXPECT_EQ(s.esort(), 0);
  int32_t runs = s.make_runs();  // 15 runs of 2
  rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = limit_leaving(free_fds);
  setrlimit(RLIMIT_NOFILE, &lim);
  // The destination is the same, so the run names stay valid and merge_runs finds the files just
  // made. With 40 slots for 15 runs, only the descriptors restrict the merge.
  s.init(40, dir + "in.txt", dir + "out.txt");
  int32_t pass = 0;
  while (runs > 1) runs = s.merge_runs(pass++, runs);
  std::string want;
  for (int i = 1; i <= 30; i++) want += std::to_string(i) + "\n";
  bool ok = read_file(s.run_file_name(pass, 1)) == want;
  // _exit does not flush stdio buffers, so messages that the test matches could be lost without
  // this.
  fflush(stdout);
  _exit(ok ? 0 : 2);
}

}  // namespace

TEST(ExtSortDeathTest, MergesFewerRunsAtTheOpenFileLimit) {
  // A death test matches standard error, so standard output is led there. Six free descriptors
  // serve five runs and the output; with two there is room for a single run, and merging one run
  // at a time would never bring the number down.
  EXPECT_EXIT({ fflush(stdout); dup2(2, 1); sort_under_fd_limit(6); },
              testing::ExitedWithCode(0),
              "reached the OS' limit of the # of opened files\n"
              "working with fewer runs instead, i\\.e\\., 5 \n");
  EXPECT_FATAL(sort_under_fd_limit(2),
               "working with fewer runs instead, i\\.e\\., 1 \n"
               "now only 1 active run\\(s\\)\\. quitting\\.\\.\\.\n");
}

namespace {

// Sorts the values `records` down to 1 in `dir` (in.txt into out.txt) with
// `slots` slots, under a descriptor limit that leaves `free_fds`
// descriptors.
void sort_descending_leaving(const std::string& dir, int records,
                             int32_t slots, int free_fds) {
  ExtSortVector s;
  // A first merge without the limit: the sanitizers' type checks need
  // descriptors when they meet a class for the first time.
  write_file(dir + "in.txt", "3\n2\n1\n");
  configure(s, 1, 2, dir + "in.txt", dir + "out.txt");
  s.esort();
  std::remove((dir + "out.txt").c_str());
  std::string text;
  for (int i = records; i >= 1; i--) text += std::to_string(i) + "\n";
  write_file(dir + "in.txt", text);
  configure(s, 1, slots, dir + "in.txt", dir + "out.txt");
  rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = limit_leaving(free_fds);
  setrlimit(RLIMIT_NOFILE, &lim);
  s.esort();
}

// 20000 records in 20 runs of 1000, merged in one group under a descriptor
// limit that leaves exactly 20 descriptors free: as many as the group has
// inputs. Exits 0 when the destination holds them sorted and the folder
// holds nothing else.
void merge_group_as_large_as_the_free_descriptors(const std::string& dir) {
  sort_descending_leaving(dir, 20000, 1000, 20);
  std::string want;
  for (int i = 1; i <= 20000; i++) want += std::to_string(i) + "\n";
  const bool ok =
      read_file(dir + "out.txt") == want &&
      dir_entries(dir) == std::set<std::string>{"in.txt", "out.txt"};
  fflush(stdout);
  _exit(ok ? 0 : 2);
}

}  // namespace

// The output's descriptor is taken before the group's inputs: a group of
// as many runs as there are free descriptors merges one run fewer at once
// instead of failing to create its output.
TEST(ExtSortDeathTest, MergeGroupAsLargeAsTheFreeDescriptorsSorts) {
  const std::string dir = make_temp_dir();
  EXPECT_EXIT(
      {
        fflush(stdout);
        dup2(2, 1);
        merge_group_as_large_as_the_free_descriptors(dir);
      },
      testing::ExitedWithCode(0),
      "working with fewer runs instead, i\\.e\\., 19 \n");
}

namespace {

// Fails a record read once `after` records were read (a value that is
// not a number ends the program).
class FailingReads : public ExtSortVector {
 public:
  int after = 0;
  bool read_record(FILE* f, void* rec) override {
    if (after-- == 0) fatal("FailingReads - failed\n");
    return ExtSortVector::read_record(f, rec);
  }
};

}  // namespace

// A sort that ends on an error leaves no run file behind in the
// destination's folder, whichever pass it fails in.
TEST(ExtSortDeathTest, FailedSortLeavesNoRunFiles) {
  struct Case {
    const char* name;
    int after;  // records read before the failing read
  };
  // 10 records with 2 slots: pass 0 reads 10 (5 runs), then 5 merges read
  // 10 records each pass.
  const Case cases[] = {
      {"in pass 0, after two runs", 5},
      {"in the first merge", 14},
      {"in the second merge", 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = make_temp_dir();
    write_file(dir + "in.txt", "9\n3\n7\n1\n5\n0\n8\n2\n6\n4\n");
    EXPECT_FATAL(
        {
          FailingReads s;
          s.after = c.after;
          configure(s, 1, 2, dir + "in.txt", dir + "out.txt");
          s.esort();
        },
        "^FailingReads - failed\n$");
    EXPECT_EQ(dir_entries(dir), std::set<std::string>{"in.txt"});
  }
  // A failed merge group, at the descriptor limit, removes its runs too.
  const std::string dir = make_temp_dir();
  EXPECT_FATAL(sort_descending_leaving(dir, 30, 10, 2),
      "now only 1 active run\\(s\\)\\. quitting\\.\\.\\.\n");
  EXPECT_EQ(dir_entries(dir), std::set<std::string>{"in.txt"});
}

// A read that fails is no end of the file: the sort ends naming the file
// and the reason, for the source as for a run.
TEST(ExtSortDeathTest, ReadErrorEndsTheSortWithFileAndReason) {
  struct Case {
    const char* name;
    const char* failing;  // the file whose reads fail
    const char* message;
  };
  const Case cases[] = {
      {"source", "in.txt",
       "^extsort::make_runs - could not read .*/in\\.txt: Input/output "
       "error\n$"},
      {"run", "0-2.es",
       "^extsort::merge_runs - could not read .*/0-2\\.es: Input/output "
       "error\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = make_temp_dir();
    std::string text;
    for (int i = 20000; i >= 1; i--) text += std::to_string(i) + "\n";
    write_file(dir + "in.txt", text);
    const std::string failing = dir + c.failing;
    EXPECT_FATAL(
        {
          fail_reads_of(failing);
          ExtSortVector s;
          configure(s, 1, 1000, dir + "in.txt", dir + "out.txt");
          s.esort();
        },
        c.message);
    EXPECT_EQ(dir_entries(dir), std::set<std::string>{"in.txt"});
  }
}

// A named pipe as the source is refused at once: it would be read by one
// open and found empty by the next.
TEST(ExtSortDeathTest, RefusesANamedPipeAsSource) {
  const std::string dir = make_temp_dir();
  ASSERT_EQ(mkfifo((dir + "in.fifo").c_str(), 0600), 0);
  EXPECT_FATAL(
      {
        alarm(10);
        ExtSortVector s;
        configure(s, 1, 4, dir + "in.fifo", dir + "out.txt");
        s.esort();
      },
      "^wrong source or destination path - .*in\\.fifo is not a regular "
      "file \\(a named pipe\\)\n$");
  EXPECT_EQ(dir_entries(dir), std::set<std::string>{"in.fifo"});
}

namespace {

// Sets the write error of each run file once a record is written.
class FailingWrites : public ExtSortVector {
 public:
  void write_record(FILE* f, void* rec) override {
    ExtSortVector::write_record(f, rec);
    fgetc(f);  // reading a write-only stream sets its error indicator
  }
};

}  // namespace

TEST(ExtSortDeathTest, RefusesBadSettingsAndPaths) {
  std::string dir = make_temp_dir();
  write_file(dir + "in.txt", "1 2\n");
  EXPECT_FATAL(
      {
        ExtSortVector s;
        s.init(1, dir + "in.txt", dir + "out.txt");
      },
      "at least 2 memory slots for external sort\n");
  EXPECT_FATAL(
      {
        ExtSortVector s;
        s.dim = 2;
        s.init(2, dir + "in.txt", dir + "out.txt");
        s.esort();
      },
      "extsort::esort - compare_func not set\n");
  struct PathCase {
    std::string source, destination, message;
  };
  ASSERT_EQ(link((dir + "in.txt").c_str(), (dir + "hard.txt").c_str()), 0);
  write_file(dir + "0-1.es", "9 9\n8 8\n");
  const PathCase paths[] = {
      {dir + "missing.txt", dir + "out.txt",
       "wrong source or destination path - could not open .*missing\\.txt: No "
       "such file or directory\n"},
      {dir + "in.txt", dir + "no/such/out.txt",
       "wrong source or destination path - could not create "
       ".*no/such/out\\.txt: No such file or directory\n"},
      {dir, dir + "out.txt",
       "wrong source or destination path - .* is not a regular file \\(a "
       "directory\\)\n"},
      {dir + "in.txt", dir + "in.txt", "extsort::esort - destination is the source file\n"},
      {dir + "in.txt", dir + "./hard.txt", "extsort::esort - destination is the source file\n"},
      {dir + "0-1.es", dir + "out.txt", "extsort - run file .*0-1\\.es is the source file\n"},
  };
  for (const PathCase& c : paths) {
    SCOPED_TRACE(c.destination);
    EXPECT_FATAL(
        {
          ExtSortVector s;
          configure(s, 2, 2, c.source, c.destination);
          s.esort();
        },
        c.message);
  }
  EXPECT_EQ(read_file(dir + "in.txt"), "1 2\n");
  EXPECT_EQ(read_file(dir + "0-1.es"), "9 9\n8 8\n");
  EXPECT_FATAL(
      {
        FailingWrites s;
        configure(s, 2, 2, dir + "in.txt", make_temp_dir() + "w.txt");
        s.esort();
      },
      "extsort - failed to write .*0-1\\.es: Input/output error\n");
}

// A destination that became a directory once the runs were made: the final
// rename fails, and the sort ends naming both paths and the reason.
class DestinationTakenByADirectory : public ExtSortVector {
 public:
  int32_t make_runs() override {
    const int32_t runs = ExtSortVector::make_runs();
    EXPECT_EQ(mkdir(destination.c_str(), 0700), 0);
    // A folder with a file in it cannot be removed by remove or rmdir, so the destination stays
    // taken.
    write_file(destination + "/x", "x");
    return runs;
  }
};

TEST(ExtSortDeathTest, FailedFinalRenameNamesBothPaths) {
  const std::string dir = make_temp_dir();
  // Two records fit into the 4 slots, so pass 0 yields one run and 0-1.es is renamed without a
  // merge.
  write_file(dir + "in.txt", "2 1\n1 2\n");
  EXPECT_FATAL(
      {
        DestinationTakenByADirectory s;
        configure(s, 2, 4, dir + "in.txt", dir + "out.txt");
        s.esort();
      },
      "^extsort::esort - could not rename " + dir + "0-1\\.es to " + dir +
          "out\\.txt: Is a directory\n$");
}

TEST(ExtSortDeathTest, RefusesBadRecords) {
  struct Case {
    const char* text;
    int32_t dim;
    const char* message;
  };
  // The cases fail at different stages: new_record refuses dim 0, read_record refuses text that is
  // no number or a record cut short, and write_record refuses values outside int32, such as
  // -2147483649, one below the lowest.
  const Case cases[] = {
      {"1 2\n3 x\n", 2, "ExtSortVector::read_record - value 2 of a record is not a number\n"},
      {"1 2\nabc 3\n", 2, "ExtSortVector::read_record - value 1 of a record is not a number\n"},
      {"1 2\n3 .\n", 2, "ExtSortVector::read_record - value 2 of a record is not a number\n"},
      {"1 2\n0x 3\n", 2, "ExtSortVector::read_record - value 1 of a record is not a number\n"},
      {"1 2\n3 -\n", 2, "ExtSortVector::read_record - value 2 of a record is not a number\n"},
      {"1 2\n3\n", 2, "ExtSortVector::read_record - record ends after 1 of 2 values\n"},
      {"3000000000 1\n", 2, "ExtSortVector::write_record - value 3000000000 does not fit an int32\n"},
      {"1 -2147483649\n", 2, "ExtSortVector::write_record - value -2147483649 does not fit an int32\n"},
      {"nan 1\n", 2, "ExtSortVector::write_record - value nan does not fit an int32\n"},
      {"1\n", 0, "ExtSortVector::new_record - dim must be at least 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FATAL(sort_text(c.text, c.dim, 4, by_first), c.message);
  }
}

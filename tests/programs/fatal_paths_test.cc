// The programs' fatal paths: a message on standard output and exit code 1,
// found before any work that the fault would spoil.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/programs/program_test_util.h"

namespace {

// Runs the build and query programs on arguments, folders or input files that are wrong in one
// known way, and checks each run for exit code 1 and an expected message. The table of programs
// drives the first three tests, which loop over its rows; the later ones name their programs and
// prepare data, pivot tables or an index first. Each test works in a folder tree of its own, but
// runs within a test share it, so the order of steps matters there. Checks on the index and
// results folders show that a refused run left nothing behind.
struct Program {
  const char* name;
  bool uses_k;
  bool uses_piv;
  // Largest pivot count accepted: with 31, the tests expect 31 to pass and 32 to be refused. Has
  // no effect where uses_piv is false.
  int32_t max_piv;
  bool uses_r0 = false;
};

const Program kPrograms[] = {
    {"build_select_fft", false, true, 31},
    {"build_select_fft_first", false, true, 30},
    {"build_select_colors", false, true, 31},
    {"build_select_colors_first", false, true, 30},
    {"build_load_fft", false, true, 31},
    {"build_load_colors", false, true, 31},
    {"query_best_first_colors_nocount", true, true, 31},
    {"query_best_first_colors", true, false, 31},
    {"query_grow_fft", true, false, 31, true},
    {"query_grow_fft_nocount", true, true, 31, true},
    {"query_grow_colors_nocount", true, true, 31, true},
    {"query_grow_colors", true, false, 31, true},
};

// An argument the program ignores keeps its position and is printed as "unused", so the text
// differs between programs.
std::string usage(const Program& p) {
  return std::string("usage: ") + p.name + " cache_size " +
         (p.uses_k ? "k" : "unused") + " " +
         (p.uses_piv ? "num_piv" : "unused") + " result_file " +
         (p.uses_r0 ? "r0" : "unused") + "\n";
}

void expect_fatal(const ProgramRun& r, const std::string& message) {
  // EXPECT rather than ASSERT, so a wrong exit code still lets the message be checked and the
  // caller's loop go on.
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find(message), std::string::npos)
      << "wanted \"" << message << "\" in:\n"
      << tail(r.out);
}

bool folder_empty(const std::string& path) {
  // Throws if the folder does not exist, so this also relies on the run leaving the folder itself
  // in place.
  return std::filesystem::is_empty(path);
}

// Every program checks the arguments it uses, and only those, before it
// touches a file. No data is present, so a line it accepted would fail
// later with another message.
TEST(ProgramFatalPaths, CommandLinesRejectedWithUsage) {
  WorkDir w;
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    // Each row breaks one thing: the argument count in the first two, the cache size in the rest.
    // The other values are valid, so they cannot cause the refusal.
    std::vector<std::vector<std::string>> bad = {
        {},
        {"10", "5", "5", "r.txt"},
        {"-1", "5", "5", "r.txt", "0"},
        {"10x", "5", "5", "r.txt", "0"},
        {"", "5", "5", "r.txt", "0"},
    };
    if (p.uses_k) {
      bad.push_back({"10", "0", "5", "r.txt", "0"});
      bad.push_back({"10", "ten", "5", "r.txt", "0"});
    }
    if (p.uses_piv) {
      bad.push_back({"10", "5", "0", "r.txt", "0"});
      // One past the limit: 31 is refused by build_select_fft_first, yet accepted by
      // build_select_fft below.
      bad.push_back({"10", "5", std::to_string(p.max_piv + 1), "r.txt", "0"});
      bad.push_back({"10", "5", "5.5", "r.txt", "0"});
    }
    if (p.uses_r0) {
      // 1000001 is one above the largest r0, which the accepted line below uses.
      for (const char* r0 : {"-1", "1.5", "x", "", "1000001"})
        bad.push_back({"10", "5", "5", "r.txt", r0});
    }
    for (const auto& args : bad) {
      SCOPED_TRACE(testing::PrintToString(args));
      expect_fatal(run_program(w, p.name, args), usage(p));
    }
    // Accepted: the work starts and stops at the missing dataset (build
    // programs) or index (query programs).
    std::vector<std::string> ok = {"0", "1", std::to_string(p.max_piv), "r.txt",
                                   p.uses_r0 ? "1000000" : "x"};
    // Words in an ignored position must not be parsed; a program that checked them would print its
    // usage.
    if (!p.uses_k) ok[1] = "no k";
    if (!p.uses_piv) ok[2] = "no pivots";
    const ProgramRun r = run_program(w, p.name, ok);
    EXPECT_EQ(r.exit_code, 1);
    // A missing dataset also ends with code 1, so only the absent usage text shows that the
    // arguments were accepted.
    EXPECT_EQ(r.out.find("usage:"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(folder_empty(w.file("index")));
}

TEST(ProgramFatalPaths, ResultFolderMissing) {
  WorkDir w;
  // Removes a folder only while it is empty, so this must come before any run writes a report.
  std::filesystem::remove(w.file("results"));
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    // These arguments are valid for every row. The dataset and index are missing too, so this
    // message shows that the result file is opened first.
    expect_fatal(run_program(w, p.name, {"10", "5", "5", "r.txt", "0"}),
                 "Could not open the result file results/r.txt");
  }
  EXPECT_TRUE(folder_empty(w.file("index")));
}

// A cache that the machine's memory cannot hold is refused before any file
// is touched, the result file included.
TEST(ProgramFatalPaths, CacheBeyondTheMachinesMemory) {
  WorkDir w;
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    // The count still fits in 32 bits, so it passes as a number; at 4096 bytes a block it asks for
    // about 8.2 terabytes.
    expect_fatal(run_program(w, p.name, {"2000000000", "5", "5", "r.txt", "0"}),
                 "Cache - 2000000000 blocks of 4096 bytes need ");
  }
  EXPECT_TRUE(folder_empty(w.file("index")));
  EXPECT_TRUE(folder_empty(w.file("results")));
}

TEST(ProgramFatalPaths, MissingOrShortDataset) {
  WorkDir w;
  expect_fatal(run_program(w, "build_select_colors", {"10", "", "5", "r", ""}),
               "Could not open the data file");
  expect_fatal(run_program(w, "build_load_fft", {"10", "", "5", "r", ""}),
               "Could not open the data file");
  generate(w, "colors16.ascii", "colour", 1000, 16);
  expect_fatal(
      run_program(w, "build_select_colors_first", {"10", "", "5", "r", ""}),
      "ends inside object 1000");
  // An object more than the configuration's n.
  generate(w, "colors16.ascii", "colour", 112683, 16);
  for (const char* program : {"build_select_colors", "build_load_colors"})
    expect_fatal(run_program(w, program, {"10", "", "5", "r", ""}),
                 "read_objects - data/colors16.ascii holds more than 112682 "
                 "objects of 16 values (\"");
  EXPECT_TRUE(folder_empty(w.file("index")));
}

TEST(ProgramFatalPaths, BadBareTables) {
  WorkDir w;
  // The dataset is full size, so the pivot table is the only fault left to find.
  generate(w, "colors16.ascii", "colour", 112682, 16);
  const std::string pivot = " 16 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1\n";
  // Rows count from 0 in the messages, so "pivot 1" is the second row, whose id is 2. The value
  // 3e38 fits a float, but times 1000 it is 3e41, above the limit of about 3.4e38.
  struct Case {
    const char* name;
    std::string table;  // nullptr-like: empty means no file
    const char* message;
  } cases[] = {
      {"missing", "", "cannot be opened"},
      {"short", "1" + pivot + "2" + pivot, "the table ends before a pivot id"},
      {"malformed", "1" + pivot + "2 16 0 x",
       "coordinate \"x\" is not a number"},
      {"wrong dimension", "1 15 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1\n",
       "has dimension 15"},
      {"not finite", "1" + pivot + "2 16 0 nan",
       "coordinate \"nan\" of pivot 1 is not a finite number"},
      {"beyond the float range once scaled", "1" + pivot + "2 16 3e38",
       "coordinate \"3e38\" of pivot 1 times 1000 is beyond the float range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's table; otherwise a case without one would read the old file.
    std::filesystem::remove(w.file("index/ptable.txt"));
    if (!c.table.empty()) write_file(w.file("index/ptable.txt"), c.table);
    expect_fatal(run_program(w, "build_load_colors", {"10", "", "3", "r", ""}),
                 c.message);
    // The folder holds the table itself, so the test looks for the index file instead of an empty
    // folder.
    EXPECT_FALSE(std::filesystem::exists(w.file("index/nasa.b")));
  }
}

TEST(ProgramFatalPaths, QueriesWithoutAWholeIndexOrDataset) {
  WorkDir w;
  expect_fatal(
      run_program(w, "query_best_first_colors", {"10", "5", "", "r", ""}),
      "nasa");
  expect_fatal(run_program(w, "query_grow_colors", {"10", "5", "", "r", "0"}),
               "nasa");
  generate(w, "colors16.ascii", "colour", 112682, 16);
  // Builds with four pivots and reports to "b", keeping "q" for the failing queries below.
  ASSERT_EQ(
      run_program(w, "build_select_colors", {"10", "", "4", "b", ""}).exit_code,
      0);
  const std::string table = read_file(w.file("index/ptable.txt"));

  // A counted table cut inside its last pivot.
  write_file(w.file("index/ptable.txt"), table.substr(0, table.size() - 20));
  for (const char* p : {"query_best_first_colors", "query_grow_colors"})
    expect_fatal(run_program(w, p, {"10", "5", "", "q", "1"}),
                 "the table ends inside pivot 3");
  // A bare table of fewer pivots than the command line gives.
  write_file(w.file("index/ptable.txt"), table.substr(table.find('\n') + 1));
  // Dropping the first line removes the count and leaves four rows, so reading a fifth pivot finds
  // no id.
  for (const char* p :
       {"query_best_first_colors_nocount", "query_grow_colors_nocount"})
    expect_fatal(run_program(w, p, {"10", "5", "5", "q", "1"}),
                 "the table ends before a pivot id");

  // Fewer than 500 queries in the dataset.
  write_file(w.file("index/ptable.txt"), table);
  // The whole table is back, so only the dataset is at fault: 499 objects of 16 values give 7984,
  // while 500 queries need 8000.
  generate(w, "colors16.ascii", "colour", 499, 16);
  for (const char* p : {"query_best_first_colors", "query_grow_colors"})
    expect_fatal(run_program(w, p, {"10", "5", "", "q", "1"}),
                 "holds 7984 values, 8000 needed");
  EXPECT_EQ(read_lines(w.file("results/q")).size(), 0u)
      << "no report of a run that failed";
}

}  // namespace

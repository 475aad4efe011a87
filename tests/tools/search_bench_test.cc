// search_bench run as a process on tessaly's data set size.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

// How a run ended: its exit code and what it wrote on standard output and
// standard error.
struct Ended {
  int exit_code = -1;
  std::string out, err;
};

// Its report goes through the result-file writer and its standard output is
// checked, as the programs': a report written whole, in one piece, or,
// when the report or standard output cannot be written, a message and exit
// code 1. The three runs go side by side.
TEST(SearchBench, AReportOrStandardOutputThatCannotBeWrittenFailsTheRun) {
  const std::string dir = testing::TempDir() + "search_bench_" +
                          std::to_string(getpid()) + "/";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string gen = shell_quoted(GEN_DATA_BIN);
  ASSERT_EQ(run_command(gen + " colour 112682 16 1 > " +
                        shell_quoted(dir + "data.txt"))
                .exit_code,
            0);
  ASSERT_EQ(run_command(gen + " colour 500 16 1 112682 > " +
                        shell_quoted(dir + "queries.txt"))
                .exit_code,
            0);

  struct Case {
    const char* name;
    std::string report;
    bool full_output;  // standard output to /dev/full
  };
  const Case cases[] = {
      {"written", dir + "report.txt", false},
      {"report to a full disk", "/dev/full", false},
      {"standard output to a full disk", dir + "lost.txt", true},
  };
  std::vector<pid_t> pids;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string run = dir + std::to_string(i);
    std::filesystem::create_directories(run);
    pids.push_back(start_process(
        {SEARCH_BENCH_BIN, run, dir + "data.txt", dir + "queries.txt", "0.05",
         "0.1", c.report},
        dir, [&] {
          const std::string out = c.full_output ? "/dev/full" : run + ".out";
          const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          const int err =
              open((run + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, 1);
          dup2(err, 2);
        }));
  }
  std::vector<Ended> ended;
  for (size_t i = 0; i < pids.size(); ++i) {
    ASSERT_GT(pids[i], 0);
    const int status = wait_process(pids[i]);
    Ended e;
    if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
    const std::string run = dir + std::to_string(i);
    e.out = read_file(run + ".out");
    e.err = read_file(run + ".err");
    ended.push_back(e);
  }

  {
    SCOPED_TRACE(cases[0].name);
    EXPECT_EQ(ended[0].exit_code, 0) << ended[0].err;
    const std::vector<std::string> lines =
        lines_of(read_file(dir + "report.txt"));
    const char* const names[] = {
        "range_query_hilbert 5 r=0.05 ",     "range_query_hilbert 5 r=0.1 ",
        "range_query_zorder_walk 5 r=0.05 ", "range_query_zorder_walk 5 r=0.1 ",
        "range_query_zorder 3 r=0.05 ",      "range_query_zorder 3 r=0.1 ",
        "knn_by_cell_rings 3 k=10 ",         "knn_best_first 5 k=10 ",
        "knn_best_first 3 k=10 "};
    ASSERT_EQ(lines.size(), std::size(names));
    for (size_t l = 0; l < lines.size(); ++l)
      EXPECT_EQ(lines[l].rfind(names[l], 0), 0u) << lines[l];
  }
  {
    SCOPED_TRACE(cases[1].name);
    EXPECT_EQ(ended[1].exit_code, 1);
    const std::string want = "Could not write the result file /dev/full\n";
    ASSERT_GE(ended[1].out.size(), want.size());
    EXPECT_EQ(ended[1].out.substr(ended[1].out.size() - want.size()), want);
  }
  {
    SCOPED_TRACE(cases[2].name);
    EXPECT_EQ(ended[2].exit_code, 1);
    EXPECT_EQ(ended[2].err,
              "search_bench - could not write standard output: No space left "
              "on device\n");
    EXPECT_EQ(read_file(dir + "lost.txt"), "");  // no report
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

// Builds that fail, are killed part way or run side by side into one
// folder: the index there answers exactly as before, or is wholly the
// index of one build.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/programs/program_test_util.h"

namespace {

constexpr int32_t kN = 112682;

using Files = std::map<std::string, std::string>;

// The index files in `folder`, by name (a missing file reads as empty).
Files index_files(const std::string& folder) {
  Files files;
  for (const char* f : {"ptable.txt", "bulkload.txt", "nasa.b", "nasa.raf"})
    files[f] = read_file(folder + "/" + f);
  return files;
}

// The build folders left in `folder`; removes them when `remove`.
size_t build_folders(const std::string& folder, bool remove) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().filename().string().rfind(".build-", 0) != 0) continue;
    ++n;
    if (remove) std::filesystem::remove_all(e.path());
  }
  return n;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       since)
      .count();
}

TEST(InterruptedBuild, KilledOrFailedBuildsLeaveThePreviousIndex) {
  WorkDir w;
  generate(w, "colors16.ascii", "colour", kN, 16);
  ASSERT_EQ(
      run_program(w, "build_select_colors", {"10", "", "5", "b", ""}).exit_code,
      0);
  const ProgramRun answers =
      run_program(w, "query_best_first_colors", {"10", "5", "", "q", ""});
  ASSERT_EQ(answers.exit_code, 0) << tail(answers.out);
  const Files before = index_files(w.file("index"));

  // The next builds read another data set, so that any of their files in
  // place of the index would differ from it. A build killed after it moved
  // its files leaves its whole index: that of a build run to the end.
  generate(w, "colors16.ascii", "colour", kN, 16, 2);
  WorkDir whole;
  write_file(whole.file("data/colors16.ascii"),
             read_file(w.file("data/colors16.ascii")));
  // It also times the builds that are killed below.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run_program(whole, "build_select_colors", {"10", "", "5", "b", ""})
                .exit_code,
            0);
  const double build_seconds = seconds(t0);
  const Files after = index_files(whole.file("index"));
  const std::string program = binary("programs/build_select_colors");
  constexpr int kPoints = 8;
  int killed = 0;
  for (int i = 0; i < kPoints; ++i) {
    const int sig = i % 2 == 0 ? SIGKILL : SIGTERM;
    const double delay = build_seconds * (i + 0.5) / kPoints;
    SCOPED_TRACE("signal " + std::to_string(sig) + " after " +
                 std::to_string(delay) + " s");
    const pid_t pid =
        start_process({program, "10", "", "5", "k", ""}, w.path());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    kill(pid, sig);
    const int status = wait_process(pid);
    const Files left = index_files(w.file("index"));
    // A signal that can be caught takes the build's folder with it.
    const size_t folders = build_folders(w.file("index"), true);
    EXPECT_LE(folders, sig == SIGKILL ? 1u : 0u);
    if (left == after) {
      // Done before the signal: put the index back.
      for (const auto& [name, bytes] : before)
        write_file(w.file("index/" + name), bytes);
      continue;
    }
    ++killed;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(left == before);
  }
  EXPECT_GE(killed, kPoints / 4) << "most builds ended before their signal";

  // A build that fails: its data set ends early.
  const std::string data = read_file(w.file("data/colors16.ascii"));
  write_file(w.file("data/colors16.ascii"), data.substr(0, data.size() / 2));
  const ProgramRun failed =
      run_program(w, "build_select_colors", {"10", "", "5", "f", ""});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(index_files(w.file("index")) == before);
  EXPECT_EQ(build_folders(w.file("index"), false), 0u);

  // The index answers the same queries exactly as before.
  generate(w, "colors16.ascii", "colour", kN, 16);
  const ProgramRun again =
      run_program(w, "query_best_first_colors", {"10", "5", "", "q2", ""});
  ASSERT_EQ(again.exit_code, 0) << tail(again.out);
  EXPECT_TRUE(again.out == answers.out);
  const auto q = read_lines(w.file("results/q"));
  const auto q2 = read_lines(w.file("results/q2"));
  ASSERT_EQ(q.size(), 6u);
  ASSERT_EQ(q2.size(), 6u);
  for (size_t l : {0, 2, 3, 4, 5}) EXPECT_EQ(q2[l], q[l]);

  // build_load reads its bare table and leaves that very file as it was.
  // The same pivots in dataset units.
  std::string bare;
  for (const Object& p : read_counted_table(w.file("index/ptable.txt"), 16).pivots) {
    bare += std::to_string(p.id);
    bare += " 16";
    for (int32_t j = 0; j < 16; ++j) {
      bare += ' ';
      bare += stream_text(p.data[j] / 1000);
    }
    bare += '\n';
  }
  write_file(w.file("index/ptable.txt"), bare);
  struct stat st0, st1;
  ASSERT_EQ(stat(w.file("index/ptable.txt").c_str(), &st0), 0);
  ASSERT_EQ(
      run_program(w, "build_load_colors", {"10", "", "5", "l", ""}).exit_code,
      0);
  ASSERT_EQ(stat(w.file("index/ptable.txt").c_str(), &st1), 0);
  EXPECT_EQ(st1.st_ino, st0.st_ino);
  EXPECT_EQ(read_file(w.file("index/ptable.txt")), bare);
}

// Two tessaly runs over two data sets into one base folder, started
// together: the index files they leave are all those of one run.
TEST(InterruptedBuild, TwoBuildsIntoOneFolderNeverMixTheirFiles) {
  WorkDir w;
  generate(w, "a.txt", "colour", kN, 16, 1);
  generate(w, "b.txt", "colour", kN, 16, 2);
  generate(w, "q.txt", "colour", 500, 16, 3);
  const std::string base = w.file("data");
  const std::string tessaly = binary("driver/tessaly");
  auto args = [&](const char* data) {
    return std::vector<std::string>{tessaly, base, "10", "50", "5",
                                    "/r.txt", data, "q.txt"};
  };
  auto run = [&](const char* data) {
    const int status = wait_process(start_process(args(data), w.path()));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << data;
    return index_files(base);
  };
  const Files a = run("a.txt");
  const Files b = run("b.txt");
  ASSERT_FALSE(a == b);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t pa = start_process(args("a.txt"), w.path());
    const pid_t pb = start_process(args("b.txt"), w.path());
    for (pid_t p : {pa, pb}) {
      const int status = wait_process(p);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Files left = index_files(base);
    EXPECT_TRUE(left == a || left == b);
    EXPECT_EQ(build_folders(base, false), 0u);
  }
}

}  // namespace

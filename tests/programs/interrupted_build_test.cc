// Builds that fail, are killed part way or run side by side into one
// folder: the index there answers exactly as before, or is wholly the
// index of one build; and reports that go whole or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// A data set and the index build_select_colors makes of it in `w`.
void first_index(const WorkDir& w) {
  generate(w, "colors16.ascii", "colour", kN, 16);
  ASSERT_EQ(
      run_program(w, "build_select_colors", {"10", "", "5", "b", ""}).exit_code,
      0);
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       since)
      .count();
}

TEST(InterruptedBuild, KilledOrFailedBuildsLeaveThePreviousIndex) {
  WorkDir w;
  ASSERT_NO_FATAL_FAILURE(first_index(w));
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
  // And one whose data set holds an object more than the configuration's.
  const std::string first_line = data.substr(0, data.find('\n') + 1);
  write_file(w.file("data/colors16.ascii"), data + first_line);
  const ProgramRun longer =
      run_program(w, "build_select_colors", {"10", "", "5", "f", ""});
  EXPECT_EQ(longer.exit_code, 1);
  const std::string want =
      "read_objects - data/colors16.ascii holds more than 112682 objects of "
      "16 values (\"" + first_line.substr(0, first_line.find(' ')) +
      "\" follows object 112681)\n";
  ASSERT_GE(longer.out.size(), want.size());
  EXPECT_EQ(longer.out.substr(longer.out.size() - want.size()), want);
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

// How a run ended: its wait status and what it wrote on standard output
// and standard error.
struct Ended {
  int status = -1;
  std::string out, err;
};

// Where a run's standard output goes.
enum class Output { kFile, kFull, kClosedPipe };

// Runs `argv` in `dir` with standard output to `output`, files limited to
// `file_limit` bytes (0: no limit), and waits for it.
Ended run_ended(const std::vector<std::string>& argv, const std::string& dir,
                Output output, rlim_t file_limit = 0) {
  const std::string out_path = dir + "/.out", err_path = dir + "/.err";
  int pipe_fds[2] = {-1, -1};
  if (output == Output::kClosedPipe) {
    EXPECT_EQ(pipe(pipe_fds), 0);
    close(pipe_fds[0]);  // nobody reads: the first write meets SIGPIPE
  }
  const pid_t pid = start_process(argv, dir, [&] {
    const int out = output == Output::kClosedPipe ? pipe_fds[1]
                    : output == Output::kFull
                        ? open("/dev/full", O_WRONLY)
                        : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                               0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    if (file_limit > 0) {
      rlimit r;
      r.rlim_cur = r.rlim_max = file_limit;
      setrlimit(RLIMIT_FSIZE, &r);
    }
  });
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  Ended e;
  e.status = wait_process(pid);
  e.out = read_file(out_path);
  e.err = read_file(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return e;
}

std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// A build whose report, standard output or commit fails, or that a full
// pipe or a file size limit stops, leaves the index that was there, byte
// for byte, no build folder and no report.
TEST(InterruptedBuild, BuildsWhoseOutputOrCommitFailsLeaveThePreviousIndex) {
  WorkDir w;
  ASSERT_NO_FATAL_FAILURE(first_index(w));
  const Files before = index_files(w.file("index"));
  // Any file of the next builds in place of the index would differ from it.
  generate(w, "colors16.ascii", "colour", kN, 16, 2);
  ASSERT_EQ(symlink("/dev/full", w.file("results/full").c_str()), 0);

  struct Case {
    const char* name;
    const char* result;
    Output output;
    rlim_t file_limit;
    std::string want;  // how it ends
    std::string message;  // the end of standard output, or the start of
                          // standard error where standard output fails
    bool refuse_commit = false;
  };
  const Case cases[] = {
      {"report on a full disk", "full", Output::kFile, 0, "exit 1",
       "Could not write the result file results/full\n"},
      // nasa.raf cannot be set aside: it is a folder.
      {"commit refused", "r1", Output::kFile, 0, "exit 1",
       "/replaced-nasa.raf: Operation not permitted\n", true},
      {"standard output on a full disk", "r2", Output::kFull, 0, "exit 1",
       "build_select_colors - could not write standard output"},
      {"standard output into a closed pipe", "r3", Output::kClosedPipe, 0,
       "signal " + std::to_string(SIGPIPE), ""},
      {"file size limit", "r4", Output::kFile, 1 << 20,
       "signal " + std::to_string(SIGXFSZ), ""},
  };
  const std::string program = binary("programs/build_select_colors");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raf = w.file("index/nasa.raf");
    if (c.refuse_commit) {
      std::filesystem::remove(raf);
      std::filesystem::create_directory(raf);
    }
    const Ended e = run_ended({program, "10", "", "5", c.result, ""}, w.path(),
                              c.output, c.file_limit);
    EXPECT_EQ(exit_text(e.status), c.want) << tail(e.out) << e.err;
    if (c.output == Output::kFile) {
      const size_t n = std::min(e.out.size(), c.message.size());
      EXPECT_EQ(e.out.substr(e.out.size() - n), c.message) << tail(e.out);
    } else {
      EXPECT_EQ(e.err.substr(0, c.message.size()), c.message) << e.err;
    }
    if (c.refuse_commit) {
      EXPECT_NE(e.out.find("StagedBuild::commit - could not set aside "
                           "index/nasa.raf as index/.build-"),
                std::string::npos)
          << tail(e.out);
      EXPECT_TRUE(std::filesystem::is_directory(raf));
      std::filesystem::remove(raf);
      write_file(raf, before.at("nasa.raf"));
    }
    EXPECT_TRUE(index_files(w.file("index")) == before);
    EXPECT_EQ(build_folders(w.file("index"), true), 0u);
    if (std::string(c.result) != "full") {
      EXPECT_EQ(read_file(w.file("results/") + c.result), "");
    }
  }
}

// Signals a build is started with ignored stay ignored: a hangup under
// `nohup` does not stop it, and a closed pipe on its standard output ends
// it with the message of a failed write.
TEST(InterruptedBuild, SignalsStartedIgnoredStayIgnored) {
  WorkDir w;
  ASSERT_NO_FATAL_FAILURE(first_index(w));
  const Files before = index_files(w.file("index"));
  generate(w, "colors16.ascii", "colour", kN, 16, 2);
  const std::string program = binary("programs/build_select_colors");
  const std::string index = w.file("index");
  const std::string err = w.file("err");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);
  const pid_t pid =
      start_process({program, "10", "", "5", "nohup", ""}, w.path(), [&] {
        signal(SIGHUP, SIG_IGN);
        signal(SIGPIPE, SIG_IGN);
        dup2(pipe_fds[1], 1);
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
      });
  close(pipe_fds[1]);
  // The hangup once the build's signal handlers are in place.
  for (int i = 0; i < 1000 && build_folders(index, false) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kill(pid, SIGHUP);
  EXPECT_EQ(exit_text(wait_process(pid)), "exit 1");
  EXPECT_EQ(read_file(err).rfind(
                "build_select_colors - could not write standard output", 0),
            0u)
      << read_file(err);
  EXPECT_TRUE(index_files(index) == before);
  EXPECT_EQ(build_folders(index, false), 0u);
  EXPECT_EQ(read_file(w.file("results/nohup")), "");
}

// Query programs: a result list lost on standard output ends the run with
// exit code 1 and no report; runs side by side append whole reports.
TEST(InterruptedBuild, QueryReportsAreWholeAndFollowTheirOutput) {
  WorkDir w;
  ASSERT_NO_FATAL_FAILURE(first_index(w));
  const std::string program = binary("programs/query_best_first_colors");
  const std::vector<std::string> args = {program, "10", "5", "", "one", ""};
  ASSERT_EQ(exit_text(run_ended(args, w.path(), Output::kFile).status),
            "exit 0");
  const std::vector<std::string> one = read_lines(w.file("results/one"));
  ASSERT_EQ(one.size(), 6u);

  const Ended full = run_ended({program, "10", "5", "", "lost", ""}, w.path(),
                               Output::kFull);
  EXPECT_EQ(exit_text(full.status), "exit 1");
  EXPECT_EQ(full.err.rfind(
                "query_best_first_colors - could not write standard output", 0),
            0u)
      << full.err;
  EXPECT_EQ(read_file(w.file("results/lost")), "");

  constexpr int kRuns = 4;
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i)
    pids.push_back(start_process({program, "10", "5", "", "both", ""},
                                 w.path()));
  for (pid_t p : pids) {
    EXPECT_EQ(exit_text(wait_process(p)), "exit 0");
  }
  const std::vector<std::string> both = read_lines(w.file("results/both"));
  ASSERT_EQ(both.size(), kRuns * one.size());
  // Every line but the time as in the run alone.
  for (size_t l = 0; l < both.size(); ++l) {
    if (l % one.size() != 1) {
      EXPECT_EQ(both[l], one[l % one.size()]) << l;
    }
  }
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

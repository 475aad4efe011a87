// How the query programs open the index files: for reading only, regular
// files only, and under a shared lock of the index folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process.h"
#include "tests/programs/program_test_util.h"

namespace {

namespace fs = std::filesystem;

// Each query program with arguments that run it on a counted table.
struct Query {
  const char* name;
  std::vector<std::string> args;
  size_t report_lines;
};
const Query kQueries[] = {
    {"query_best_first_colors", {"10", "5", "", "q", ""}, 6},
    {"query_grow_colors", {"10", "5", "", "q", "1"}, 5},
};

void build_index(const WorkDir& w) {
  generate(w, "colors16.ascii", "colour", 112682, 16);
  ASSERT_EQ(
      run_program(w, "build_select_colors", {"10", "", "4", "b", ""}).exit_code,
      0);
}

// The command that runs `q` in `w`; `wrap` goes in front of the program.
std::string query_command(const WorkDir& w, const Query& q,
                          const std::string& wrap = "") {
  return program_command(w, q.name, q.args, wrap);
}

// Bytes and modification time of every file in a folder, and the folder's.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> s;
  auto stamp = [](const std::string& p) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return std::string("?");
    return std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
  };
  s["."] = stamp(dir);
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string p = e.path().string();
    s[e.path().filename().string()] = stamp(p) + " " + read_file(p);
  }
  return s;
}

// An index the user may read but not write (files 0444, folder 0555), or,
// for root, whom permissions do not stop, on a read-only mount of its own:
// queried as from a writable one, and left as it was.
TEST(IndexFilesTest, ReadOnlyIndexIsQueriedAndLeftUnchanged) {
  WorkDir w;
  build_index(w);
  const std::string idx = w.file("index");
  std::map<std::string, std::string> want_out;
  for (const Query& q : kQueries) {
    const ProcessRun r = run_command(query_command(w, q));
    ASSERT_EQ(r.exit_code, 0) << tail(r.out);
    want_out[q.name] = r.out;
  }
  for (const auto& e : fs::directory_iterator(idx))
    ASSERT_EQ(chmod(e.path().c_str(), 0444), 0);
  ASSERT_EQ(chmod(idx.c_str(), 0555), 0);
  const auto before = snapshot(idx);

  std::string wrap;
  if (geteuid() == 0) {
    // The probe must fail, or the mount is not read-only.
    const std::string i = shell_quoted(idx);
    wrap = "unshare -m sh -c 'mount --bind -o ro \"$0\" \"$0\" && "
           "! touch \"$0\"/.probe 2>/dev/null && exec \"$@\"' " + i + " ";
    const ProcessRun probe = run_command(
        "unshare -m sh -c 'mount --bind -o ro \"$0\" \"$0\" && ! touch "
        "\"$0\"/.probe 2>/dev/null' " + i + " 2>/dev/null");
    if (probe.exit_code != 0) {
      chmod(idx.c_str(), 0755);
      GTEST_SKIP() << "running as root without a read-only bind mount "
                      "(needs mount namespaces): permissions would not stop "
                      "a write";
    }
  }
  for (const Query& q : kQueries) {
    SCOPED_TRACE(q.name);
    const ProcessRun r = run_command(query_command(w, q, wrap));
    EXPECT_EQ(r.exit_code, 0) << tail(r.out);
    EXPECT_TRUE(r.out == want_out[q.name]) << "answers differ:\n" << tail(r.out);
  }
  EXPECT_EQ(snapshot(idx), before);
  const auto report = read_lines(w.file("results/q"));
  EXPECT_EQ(report.size(), 2 * (kQueries[0].report_lines +
                                kQueries[1].report_lines));
  ASSERT_EQ(chmod(idx.c_str(), 0755), 0);
}

// An index file that is a named pipe or a folder is refused with a message
// saying so; a pipe is not waited on (timeout ends a hang with 124).
TEST(IndexFilesTest, IndexFileThatIsNoRegularFileIsRefused) {
  WorkDir w;
  build_index(w);
  struct Case {
    const char* file;
    const char* kind;
    bool pipe;
  };
  const Case cases[] = {
      {"nasa.b", "a named pipe", true},
      {"nasa.raf", "a named pipe", true},
      {"nasa.b", "a directory", false},
      {"nasa.raf", "a directory", false},
  };
  for (const Case& c : cases) {
    const std::string path = w.file(std::string("index/") + c.file);
    const std::string keep = path + ".kept";
    ASSERT_EQ(rename(path.c_str(), keep.c_str()), 0);
    ASSERT_EQ(c.pipe ? mkfifo(path.c_str(), 0644) : mkdir(path.c_str(), 0755),
              0);
    for (const Query& q : kQueries) {
      SCOPED_TRACE(std::string(q.name) + " " + c.file + " " + c.kind);
      const ProcessRun r = run_command(query_command(w, q, "timeout 20 "));
      EXPECT_EQ(r.exit_code, 1) << tail(r.out);
      EXPECT_EQ(r.out, "BlockFile::BlockFile - index/" + std::string(c.file) +
                           " is not a regular file (" + c.kind + ")\n");
    }
    fs::remove(path);
    ASSERT_EQ(rename(keep.c_str(), path.c_str()), 0);
  }
}

// A query started while a build commits (holding the folder's exclusive
// lock) opens nothing until the commit is done.
TEST(IndexFilesTest, QueryWaitsForTheCommitsLock) {
  WorkDir w;
  build_index(w);
  const std::string idx = w.file("index");
  for (const Query& q : kQueries) {
    SCOPED_TRACE(q.name);
    const int fd = open(idx.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::vector<std::string> argv = {binary(std::string("programs/") + q.name)};
    argv.insert(argv.end(), q.args.begin(), q.args.end());
    const std::string result = w.file("results/q");
    fs::remove(result);
    const pid_t pid = start_process(argv, w.path());
    ASSERT_GT(pid, 0);
    // Loosely timed: a query run takes well under a second unloaded.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended under the lock";
    EXPECT_EQ(read_file(result), "") << "reported under the lock";
    close(fd);
    // Released: it runs to its end (killed if it hangs).
    for (int t = 0; t < 600 && waitpid(pid, &status, WNOHANG) == 0; ++t)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (kill(pid, 0) == 0) {
      kill(pid, SIGKILL);
      wait_process(pid);
      FAIL() << "still waiting after the lock was released";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_lines(result).size(), q.report_lines);
  }
}

}  // namespace

// Committing a staged build: the index folder holds wholly the index it
// held before or wholly the new one, and the report goes with the new one.
#include "driver/staged_build.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "storage/platform.h"
#include "storage/report_file.h"
#include "tests/files.h"
#include "tests/index/index_test_util.h"

namespace {

const std::vector<std::string> kNames = {"ptable.txt", "bulkload.txt",
                                         "nasa.b", "nasa.raf"};

using Files = std::map<std::string, std::string>;

// The index files of `folder`, and every other entry by name (a folder
// reads as "<folder>").
Files folder_files(const std::string& folder) {
  Files files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    files[name] = e.is_directory() ? "<folder>" : read_file(e.path().string());
  }
  return files;
}

Files index_of(const std::string& tag) {
  Files files;
  for (const std::string& n : kNames) files[n] = tag + " " + n + "\n";
  return files;
}

struct Case {
  const char* name;
  bool old_index;  // the folder holds an index before the commit
  bool no_links;   // a file system without second names (link refused)
};

// Stages the new index in `folder`, then commits it with the report "new
// report\n", the `fail_at`-th rename or link (counting those the file
// system allows) refused with EACCES, and `also_fail`-th as well. Ends the
// process: exit code 0 after a commit.
void stage_and_commit(const std::string& folder, const std::string& result,
                      const Case& c, int fail_at, int also_fail = -1) {
  fflush(stdout);
  dup2(2, 1);  // the messages, where the death test reads them
  StagedBuild staged(folder, kNames);
  for (const auto& [name, bytes] : index_of("new"))
    write_file(staged.folder() + name, bytes);
  ReportFile report(result);
  int calls = 0;
  set_path_hook([&](const char* op, const std::string&, const std::string&) {
    if (c.no_links && std::string(op) == "link") return EPERM;
    const int call = calls++;
    return call == fail_at || call == also_fail ? EACCES : 0;
  });
  staged.commit(report, "new report\n");
  exit(0);
}

TEST(StagedBuildDeathTest, AFailedCommitPutsBackWhatItMoved) {
  const Case cases[] = {
      {"over an index", true, false},
      {"over an index, no second names", true, true},
      {"into an empty folder", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_folder("staged");
    const std::string folder = dir + "index/";
    const std::string result = dir + "result.txt";
    std::filesystem::create_directories(folder);
    const Files old = c.old_index ? index_of("old") : Files{};
    // Each file set aside, then moved in: two calls each over an index.
    const int calls = static_cast<int>(kNames.size()) * (c.old_index ? 2 : 1);
    for (int fail_at = 0; fail_at <= calls; ++fail_at) {
      SCOPED_TRACE("call " + std::to_string(fail_at) + " refused");
      for (const auto& [name, bytes] : old) write_file(folder + name, bytes);
      write_file(result, "old report\n");
      if (fail_at == calls) {
        EXPECT_EXIT(stage_and_commit(folder, result, c, fail_at),
                    testing::ExitedWithCode(0), "");
        EXPECT_EQ(folder_files(folder), index_of("new"));
        EXPECT_EQ(read_file(result), "old report\nnew report\n");
      } else {
        EXPECT_EXIT(
            stage_and_commit(folder, result, c, fail_at),
            testing::ExitedWithCode(1),
            fail_at % 2 == 1 || !c.old_index
                ? "^StagedBuild::commit - could not move .*/\\.build-[^/]+/"
                  "[a-z.]+ to .*/index/[a-z.]+: Permission denied\n$"
                : "^StagedBuild::commit - could not set aside .*/index/"
                  "[a-z.]+ as .*/\\.build-[^/]+/replaced-[a-z.]+: "
                  "Permission denied\n$");
        EXPECT_EQ(folder_files(folder), old);
        EXPECT_EQ(read_file(result), "old report\n");
      }
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
    }
  }
}

// A file that cannot be put back stays in the build folder, named in the
// message, instead of being removed with it.
TEST(StagedBuildDeathTest, AFileThatCannotBePutBackIsKept) {
  const std::string dir = fresh_folder("staged_kept");
  const std::string folder = dir + "index/";
  const std::string result = dir + "result.txt";
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : index_of("old"))
    write_file(folder + name, bytes);
  write_file(result, "old report\n");
  // nasa.raf's move refused (call 7), then nasa.b's way back (call 8).
  const Case c = {"over an index", true, false};
  EXPECT_EXIT(stage_and_commit(folder, result, c, 7, 8),
              testing::ExitedWithCode(1),
              "could not move .*nasa.raf: Permission denied\n"
              "StagedBuild::commit - could not put .*/(\\.build-[^/]+)/"
              "replaced-nasa.b back as .*/index/nasa.b: Permission denied\n$");
  Files want = index_of("old");
  want["nasa.b"] = "new nasa.b\n";
  Files left = folder_files(folder);
  std::string build;
  for (const auto& [name, bytes] : left)
    if (name.rfind(".build-", 0) == 0) build = name;
  ASSERT_FALSE(build.empty());
  EXPECT_EQ(folder_files(folder + build),
            (Files{{"replaced-nasa.b", "old nasa.b\n"}}));
  left.erase(build);
  EXPECT_EQ(left, want);
  EXPECT_EQ(read_file(result), "old report\n");
}

// A report that cannot be written: the build is dropped before any file
// moves.
TEST(StagedBuildDeathTest, AReportThatCannotBeWrittenDropsTheBuild) {
  const std::string dir = fresh_folder("staged_report");
  const std::string folder = dir + "index/";
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : index_of("old"))
    write_file(folder + name, bytes);
  const Case c = {"over an index", true, false};
  EXPECT_EXIT(stage_and_commit(folder, "/dev/full", c, -1),
              testing::ExitedWithCode(1),
              "^Could not write the result file /dev/full\n$");
  EXPECT_EQ(folder_files(folder), index_of("old"));
}

}  // namespace

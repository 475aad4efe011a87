#include "storage/report_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "tests/fatal.h"
#include "tests/files.h"

namespace {

std::string temp_path(const std::string& name) {
  return testing::TempDir() + "report_" + std::to_string(getpid()) + "_" +
         name;
}

TEST(ReportFileTest, AppendsAfterTheFileAndCutsBackExactlyItsText) {
  const std::string path = temp_path("append");
  write_file(path, "earlier run\n");
  {
    ReportFile report(path);
    report.cut_back();  // nothing appended yet: nothing to take back
    EXPECT_EQ(read_file(path), "earlier run\n");
    report.append("line 1\nline 2\n");
    EXPECT_EQ(read_file(path), "earlier run\nline 1\nline 2\n");
    report.cut_back();
    EXPECT_EQ(read_file(path), "earlier run\n");
  }
  unlink(path.c_str());
  ReportFile fresh(path);  // created when missing
  fresh.append("x\n");
  EXPECT_EQ(read_file(path), "x\n");
  unlink(path.c_str());
}

// Appends `text` to `path` with files limited to `limit` bytes.
void append_limited(const std::string& path, const std::string& text,
                    rlim_t limit) {
  rlimit r;
  r.rlim_cur = limit;
  r.rlim_max = RLIM_INFINITY;
  setrlimit(RLIMIT_FSIZE, &r);
  ReportFile(path).append(text);
}

// A write that stops short leaves nothing of the report: a file size limit
// lets the first bytes through, /dev/full none.
TEST(ReportFileDeathTest, AWriteThatFailsLeavesTheFileAsItWas) {
  const std::string path = temp_path("limit");
  const std::string before(100, 'a');
  write_file(path, before + "\n");
  EXPECT_FATAL(
      append_limited(path, std::string(100, 'b') + "\n", before.size() + 10),
      "^Could not write the result file .*report_[0-9]+_limit\n$");
  EXPECT_EQ(read_file(path), before + "\n");
  unlink(path.c_str());

  EXPECT_FATAL(ReportFile("/dev/full").append("report\n"),
               "^Could not write the result file /dev/full\n$");
  EXPECT_FATAL(ReportFile("/no/such/folder/r.txt"),
               "^Could not open the result file /no/such/folder/r.txt\n$");
}

}  // namespace

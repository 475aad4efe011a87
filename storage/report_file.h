// The result file that a program appends its report to. It is opened when
// the program starts, so that one that cannot be opened ends the program
// before any work, and written once, at the end, in one write: reports of
// programs run side by side into one file never mix, and a report that
// cannot be written whole leaves nothing of itself.
#ifndef STORAGE_REPORT_FILE_H_
#define STORAGE_REPORT_FILE_H_

#include <cstdint>
#include <string>

class ReportFile {
 public:
  // Opens `path` for appending, creating it when missing. One that cannot
  // be opened: "Could not open the result file <path>\n" on standard
  // output and exit code 1.
  explicit ReportFile(const std::string& path);
  // Closes the file, which releases its lock.
  ~ReportFile();
  ReportFile(ReportFile&& other) noexcept;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ReportFile& operator=(ReportFile&&) = delete;

  // Appends `text` at the end of the file, holding an exclusive lock of it
  // (where the file system has locks) from before the write until the file
  // is closed, so that another program's report cannot come between and
  // cut_back() takes away exactly this text. A write that fails or stops
  // short (a full disk, a file size limit): the file is cut back to the
  // length it had, then "Could not write the result file <path>\n" and
  // exit code 1. REQUIRES: called once.
  void append(const std::string& text);

  // Cuts the file back to the length it had before append(), for a program
  // whose work failed after its report was written. Nothing happens before
  // append().
  void cut_back();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  int64_t start_ = -1;  // the length before append(); -1 before it
};

#endif  // STORAGE_REPORT_FILE_H_

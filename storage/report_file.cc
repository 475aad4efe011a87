#include "storage/report_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/fatal.h"

ReportFile::ReportFile(const std::string& path) : path_(path) {
  fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) fatal("Could not open the result file %s\n", path.c_str());
}

ReportFile::~ReportFile() {
  if (fd_ >= 0) close(fd_);
}

ReportFile::ReportFile(ReportFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), start_(other.start_) {
  other.fd_ = -1;
}

void ReportFile::append(const std::string& text) {
  // Past a file size limit a write fails with EFBIG instead of killing the
  // program, so that the part written is taken back.
  sigset_t xfsz, old;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  sigprocmask(SIG_BLOCK, &xfsz, &old);
  // A file system without locks still gets the report in one write.
  flock(fd_, LOCK_EX);
  struct stat st;
  start_ = fstat(fd_, &st) == 0 ? st.st_size : -1;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      cut_back();
      fatal("Could not write the result file %s\n", path_.c_str());
    }
    done += static_cast<size_t>(n);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void ReportFile::cut_back() {
  // A file that cannot be shortened (a device, a pipe) keeps what reached
  // it.
  if (start_ >= 0) (void)ftruncate(fd_, start_);
}

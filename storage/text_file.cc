/*
 * Opens input files that must be regular and records which file was opened.
 * try_open_regular_file() does the work and hands faults back in its result, while
 * open_regular_file() turns the same faults into a fatal message. A fault is thus either the
 * caller's to handle or the end of the program, depending on which one is called.
 */
#include "storage/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/fatal.h"

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

OpenedFile try_open_regular_file(const std::string& path, bool writable) {
  OpenedFile f;
  // Looked at first, so that a device or a folder is not even opened; then
  // again through the descriptor, in case the path changed in between.
  struct stat st;
  // When stat itself fails, control goes on to open(), whose errno then becomes the reported
  // reason.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    f.fault = OpenedFile::Fault::kNotRegular;
    f.kind = kind_of(st.st_mode);
    return f;
  }
  // O_NONBLOCK: opening a named pipe for reading would wait for a writer.
  const int fd = open(path.c_str(),
                      (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    f.fault = OpenedFile::Fault::kCannotOpen;
    f.err = errno;
    return f;
  }
  if (fstat(fd, &st) != 0) {
    f.fault = OpenedFile::Fault::kCannotOpen;
    // errno is saved before close(), which may overwrite it.
    f.err = errno;
    close(fd);
    return f;
  }
  if (!S_ISREG(st.st_mode)) {
    f.fault = OpenedFile::Fault::kNotRegular;
    f.kind = kind_of(st.st_mode);
    close(fd);
    return f;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  f.fd = fd;
  // The identity comes from fstat on the descriptor, so it describes the file really opened even
  // if the path has been given to another file since.
  f.identity.device = st.st_dev;
  f.identity.inode = st.st_ino;
  f.identity.size = static_cast<int64_t>(st.st_size);
  f.identity.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  f.identity.mtime_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return f;
}

std::string not_regular_text(const std::string& path, const char* kind) {
  return path + " is not a regular file (" + kind + ")";
}

int open_regular_file(const std::string& path, const char* who,
                      FileIdentity* identity) {
  const OpenedFile f = try_open_regular_file(path);
  if (f.fault == OpenedFile::Fault::kCannotOpen)
    fatal_errno(f.err, "%s - could not open %s", who, path.c_str());
  if (f.fault == OpenedFile::Fault::kNotRegular)
    fatal("%s - %s\n", who, not_regular_text(path, f.kind).c_str());
  // Both faults have ended the program by now, so f.fd is open and passes to the caller.
  if (identity != nullptr) *identity = f.identity;
  return f.fd;
}

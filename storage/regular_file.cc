/*
 * Opens a path only if a regular file is there, and words what was found otherwise.
 * irregular_kind() serves both checks in open_regular(), and its text can be handed to
 * refuse_irregular() for the final message.
 */
#include "storage/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/fatal.h"

const char* irregular_kind(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

bool path_exists(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return true;
  // Other errors, such as a folder that may not be searched, count as existing, since they do not
  // show that the path is free.
  return errno != ENOENT && errno != ENOTDIR;
}

RegularOpen open_regular(const std::string& path, int flags) {
  RegularOpen r;
  // Looked at first, so that a device is not even opened; looked at again
  // through the descriptor, in case the path changed in between.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && (r.kind = irregular_kind(st.st_mode)))
    return r;
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    r.err = errno;
    return r;
  }
  if (fstat(fd, &st) != 0) {
    r.err = errno;
    close(fd);
    return r;
  }
  if ((r.kind = irregular_kind(st.st_mode))) {
    close(fd);
    return r;
  }
  // O_NONBLOCK only kept the open from waiting on a pipe; it is cleared so that callers get an
  // ordinary blocking descriptor.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  r.fd = fd;
  return r;
}

void refuse_irregular(const char* who, const std::string& path,
                      const char* kind) {
  fatal("%s - %s is %s, not a regular file\n", who, path.c_str(), kind);
}

/*
 * Opens a folder and holds a flock on its descriptor for the object's lifetime.
 */
#include "storage/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

FolderLock::FolderLock(const std::string& folder, Kind kind) {
  const std::string dir = folder.empty() ? "." : folder;
  fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  const int op = kind == kShared ? LOCK_SH : LOCK_EX;
  // A wait cut short by a signal starts again; other errors leave the loop without a lock.
  while (flock(fd_, op) != 0 && errno == EINTR) {
  }
}

// Closing the folder releases the lock.
FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}

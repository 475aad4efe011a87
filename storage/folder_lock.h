// A lock of a whole folder, taken on the folder itself (flock): exclusive
// while a build moves its files into an index folder, shared while a query
// program opens them, so that a query never meets the files of two builds.
#ifndef STORAGE_FOLDER_LOCK_H_
#define STORAGE_FOLDER_LOCK_H_

#include <string>

class FolderLock {
 public:
  enum Kind { kShared, kExclusive };

  // Waits until `folder` (a path, "" for the working folder) can be locked
  // in `kind`, and holds the lock until destroyed. Where the folder cannot
  // be opened or its file system has no locks, holds nothing: each file is
  // still replaced whole by its rename.
  FolderLock(const std::string& folder, Kind kind);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

#endif  // STORAGE_FOLDER_LOCK_H_

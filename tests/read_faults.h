// Read errors injected into the storage readers, as a failing disk gives
// them, through the read hook of storage/platform.h.
#ifndef TESTS_READ_FAULTS_H_
#define TESTS_READ_FAULTS_H_

#include <cerrno>
#include <string>

#include "storage/platform.h"
#include "tests/files.h"

// From read `first` (counted from 1) of the file at `path` on, every read
// of it fails with EIO. For death tests: the hook stays set.
inline void fail_reads_of(const std::string& path, int first = 1) {
  set_read_hook([path, first, reads = 0](int fd) mutable {
    return fd_is_file(fd, path) && ++reads >= first ? EIO : 0;
  });
}

#endif  // TESTS_READ_FAULTS_H_

// Opening a file that must be a regular file. A named pipe, a device or a
// folder given in place of a data or index file is refused at once: it is
// neither waited on (opening a pipe for reading blocks until a writer
// comes) nor read as if it were one.
#ifndef STORAGE_REGULAR_FILE_H_
#define STORAGE_REGULAR_FILE_H_

#include <sys/types.h>

#include <string>

// What a file of type `mode` (st_mode) is, in words for a message ("a
// directory", "a named pipe", ...); null for a regular file.
const char* irregular_kind(mode_t mode);

// False only when nothing is at `path` (or a folder on the way is missing);
// looks without opening, so a pipe there is not waited on.
bool path_exists(const std::string& path);

struct RegularOpen {
  int fd = -1;                  // the open descriptor, or -1
  int err = 0;                  // errno of a failed open
  const char* kind = nullptr;   // what the path is, when not a regular file
};

// Opens `path` with `flags` (O_RDONLY or O_RDWR, plus O_CLOEXEC) if it is
// a regular file, without waiting on anything else that is there. On
// success fd >= 0 and the descriptor blocks as usual; otherwise fd is -1
// and either `err` says why the open failed or `kind` what was found.
RegularOpen open_regular(const std::string& path, int flags);

// Ends the program: "<who> - <path> is <kind>, not a regular file\n".
[[noreturn]] void refuse_irregular(const char* who, const std::string& path,
                                   const char* kind);

#endif  // STORAGE_REGULAR_FILE_H_

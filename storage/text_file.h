// Opening an input file as a regular file, for every reader of the
// programs' files (the text files and the binary index files alike): a named
// pipe, a directory or a device is refused at once instead of hanging or
// reading as empty. Public for every subsystem: call it wherever a file
// that must be a plain file is opened for reading.
#ifndef STORAGE_TEXT_FILE_H_
#define STORAGE_TEXT_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

// What makes a file the same file, unchanged: where it lives and what its
// last change left. Two opens that see equal identities read equal bytes.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = -1;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A descriptor opened by try_open_regular_file, or how the open failed.
struct OpenedFile {
  enum class Fault { kNone, kCannotOpen, kNotRegular };
  int fd = -1;           // owned by the caller when fault is kNone
  Fault fault = Fault::kNone;
  int err = 0;           // errno of a failed open (kCannotOpen)
  const char* kind = "";  // what the file is instead (kNotRegular)
  FileIdentity identity;  // of the opened file (kNone)
};

// Opens `path` for reading (O_RDONLY), or for reading and writing
// (O_RDWR) when `writable`, and checks that it is a regular file. Something
// else already at the path is refused without being opened (a folder, a
// device); a named pipe is never waited on. On a fault nothing stays open.
// Prints nothing.
OpenedFile try_open_regular_file(const std::string& path,
                                 bool writable = false);

// False only when nothing is at `path` (or a folder on the way is missing);
// looks without opening, so a pipe there is not waited on.
bool path_exists(const std::string& path);

// The message end for a file that is not regular: "<path> is not a regular
// file (<kind>)".
std::string not_regular_text(const std::string& path, const char* kind);

// Opens `path` for reading as a regular file and returns the descriptor
// (the caller closes it); *identity, when given, receives what it is.
// Otherwise ends the program (storage/fatal.h) with
//   "<who> - could not open <path>: <reason>\n" or
//   "<who> - <path> is not a regular file (<kind>)\n".
int open_regular_file(const std::string& path, const char* who,
                      FileIdentity* identity = nullptr);

#endif  // STORAGE_TEXT_FILE_H_

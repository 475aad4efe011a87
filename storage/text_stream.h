// The programs' text files as C streams (FILE), for the readers and writers
// that go through one: the external sort's source and runs, the forest's
// point and parameter files, the tree's record file, the key list and the
// pivot table. Reads and writes go through the descriptor of storage/, so
// that every failure can name the file and the system's reason; a read
// error never reads as the end of the file.
#ifndef STORAGE_TEXT_STREAM_H_
#define STORAGE_TEXT_STREAM_H_

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "storage/text_file.h"

// The end of a message for a failed open (REQUIRES: f.fault is not kNone):
// "could not open <path>: <reason>" or "<path> is not a regular file
// (<kind>)".
std::string open_fault_text(const std::string& path, const OpenedFile& f);
// Why the open failed, for a message that names the file itself: the
// system's reason, or "not a regular file (<kind>)".
std::string open_fault_reason(const OpenedFile& f);

// A regular file opened for reading as a stream that can seek (ftell,
// fseek). Its reads go through read_fd (storage/platform.h); one that fails
// ends the program with "<who> - could not read <path>: <reason>\n".
class TextStream {
 public:
  TextStream() = default;
  // Closes the stream, when open.
  ~TextStream();
  // Not copied or moved: the open stream refers to this object.
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  // Opens `path` as try_open_regular_file does (a named pipe is refused,
  // never waited on), closing what was open before. False when it cannot
  // be opened; opened() then says why. Prints nothing.
  bool open(const std::string& path, const char* who);
  // How the last open went.
  const OpenedFile& opened() const { return opened_; }
  // The open stream, or null. Owned by this object: not to be closed.
  FILE* file() const { return file_; }
  void close();

 private:
  // What the stream's reads need; the stream's cookie. A member, not an
  // allocation of its own, so that a program that a failure ends while the
  // stream is open leaves nothing unreachable.
  struct Source {
    int fd = -1;
    std::string path;
    std::string who;
  };
  static ssize_t source_read(void* cookie, char* buf, size_t size);
  static int source_seek(void* cookie, off64_t* at, int whence);
  static int source_close(void* cookie);

  FILE* file_ = nullptr;
  OpenedFile opened_;
  Source source_;
};

// A text file created, or emptied, for writing, as the C runtime's "w"
// mode does. A failed write is remembered with its reason, and finish()
// reports it.
class TextOutput {
 public:
  TextOutput() = default;
  // Closes the stream, when open, without a word.
  ~TextOutput();
  // Not copied or moved: the open stream refers to this object.
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  // Creates `path` (mode 0666 less the umask) or empties it: 0, or the
  // errno of the failed open.
  int create(const std::string& path);
  // The open stream, or null. Owned by this object: not to be closed.
  FILE* file() const { return file_; }
  // Closes the stream: 0 when every byte reached the file, else the errno
  // of the first write (or of the close) that failed.
  int finish();

 private:
  // The stream's cookie, a member as TextStream's is.
  struct Sink {
    int fd = -1;
    int err = 0;  // of the first failed write or close
  };
  static ssize_t sink_write(void* cookie, const char* buf, size_t size);
  static int sink_close(void* cookie);
  FILE* file_ = nullptr;
  Sink sink_;
};

#endif  // STORAGE_TEXT_STREAM_H_

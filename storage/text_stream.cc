#include "storage/text_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/fatal.h"
#include "storage/platform.h"

namespace {

// A stream's buffer: large enough that reading a big point file costs few
// calls.
constexpr size_t kStreamBuffer = 1 << 16;

}  // namespace

ssize_t TextStream::source_read(void* cookie, char* buf, size_t size) {
  Source* s = static_cast<Source*>(cookie);
  const ssize_t got = read_fd(s->fd, buf, size);
  if (got < 0)
    fatal_errno(errno, "%s - could not read %s", s->who.c_str(),
                s->path.c_str());
  return got;
}

int TextStream::source_seek(void* cookie, off64_t* at, int whence) {
  const off_t to = lseek(static_cast<Source*>(cookie)->fd, *at, whence);
  if (to < 0) return -1;
  *at = to;
  return 0;
}

int TextStream::source_close(void* cookie) {
  Source* s = static_cast<Source*>(cookie);
  const int r = ::close(s->fd);
  s->fd = -1;
  return r;
}

std::string open_fault_reason(const OpenedFile& f) {
  if (f.fault == OpenedFile::Fault::kNotRegular)
    return std::string("not a regular file (") + f.kind + ")";
  return strerror(f.err);
}

std::string open_fault_text(const std::string& path, const OpenedFile& f) {
  if (f.fault == OpenedFile::Fault::kNotRegular)
    return not_regular_text(path, f.kind);
  return "could not open " + path + ": " + strerror(f.err);
}

TextStream::~TextStream() { close(); }

bool TextStream::open(const std::string& path, const char* who) {
  close();
  opened_ = try_open_regular_file(path);
  if (opened_.fault != OpenedFile::Fault::kNone) return false;
  source_.fd = opened_.fd;
  source_.path = path;
  source_.who = who;
  const cookie_io_functions_t io = {source_read, nullptr, source_seek,
                                    source_close};
  file_ = fopencookie(&source_, "r", io);
  if (file_ == nullptr) {
    opened_.fault = OpenedFile::Fault::kCannotOpen;
    opened_.err = errno;
    source_close(&source_);
    return false;
  }
  setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
  return true;
}

void TextStream::close() {
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
}

ssize_t TextOutput::sink_write(void* cookie, const char* buf, size_t size) {
  Sink* s = static_cast<Sink*>(cookie);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(s->fd, buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (s->err == 0) s->err = n < 0 ? errno : ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int TextOutput::sink_close(void* cookie) {
  Sink* s = static_cast<Sink*>(cookie);
  if (::close(s->fd) != 0 && s->err == 0) s->err = errno;
  return 0;
}

TextOutput::~TextOutput() {
  if (file_ != nullptr) fclose(file_);
}

int TextOutput::create(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  sink_ = Sink{fd, 0};
  const cookie_io_functions_t io = {nullptr, sink_write, nullptr, sink_close};
  file_ = fopencookie(&sink_, "w", io);
  if (file_ == nullptr) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
  return 0;
}

int TextOutput::finish() {
  if (file_ == nullptr) return 0;
  // An error that the stream met on its own, without a failed write to
  // tell the reason, is reported as an input/output error.
  const bool failed = ferror(file_) != 0;
  fclose(file_);
  file_ = nullptr;
  if (sink_.err == 0 && failed) sink_.err = EIO;
  return sink_.err;
}

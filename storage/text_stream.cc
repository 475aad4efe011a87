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

struct Source {
  int fd;
  std::string path;
  std::string who;
};

ssize_t source_read(void* cookie, char* buf, size_t size) {
  Source* s = static_cast<Source*>(cookie);
  const ssize_t got = read_fd(s->fd, buf, size);
  if (got < 0)
    fatal_errno(errno, "%s - could not read %s", s->who.c_str(),
                s->path.c_str());
  return got;
}

int source_seek(void* cookie, off64_t* at, int whence) {
  const off_t to = lseek(static_cast<Source*>(cookie)->fd, *at, whence);
  if (to < 0) return -1;
  *at = to;
  return 0;
}

int source_close(void* cookie) {
  Source* s = static_cast<Source*>(cookie);
  const int r = ::close(s->fd);
  delete s;
  return r;
}

}  // namespace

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
  Source* s = new Source{opened_.fd, path, who};
  const cookie_io_functions_t io = {source_read, nullptr, source_seek,
                                    source_close};
  file_ = fopencookie(s, "r", io);
  if (file_ == nullptr) {
    opened_.fault = OpenedFile::Fault::kCannotOpen;
    opened_.err = errno;
    source_close(s);
    return false;
  }
  setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
  return true;
}

void TextStream::close() {
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
}

struct TextOutput::Sink {
  int fd;
  int err = 0;  // of the first failed write or close
};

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
  delete sink_;
}

int TextOutput::create(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  sink_ = new Sink{fd};
  const cookie_io_functions_t io = {nullptr, sink_write, nullptr, sink_close};
  file_ = fopencookie(sink_, "w", io);
  if (file_ == nullptr) {
    const int err = errno;
    ::close(fd);
    delete sink_;
    sink_ = nullptr;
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
  int err = sink_->err;
  if (err == 0 && failed) err = EIO;
  delete sink_;
  sink_ = nullptr;
  return err;
}

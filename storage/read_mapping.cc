#include "storage/read_mapping.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstring>

// A copy out of a mapping marks the bytes it reads and where to go on a bus
// error within them. The handler jumps back into copy(), which then
// returns false in ordinary context, so the caller can end the program
// through the usual path (exit handlers and all). memcpy is
// async-signal-safe, so leaving it by a jump from the handler is sound.

namespace {

struct CopyGuard {
  sigjmp_buf back;
  const char* from = nullptr;
  const char* to = nullptr;
  volatile sig_atomic_t armed = 0;
};

thread_local CopyGuard t_guard;

struct sigaction g_previous;

void on_bus_error(int sig, siginfo_t* info, void* context) {
  CopyGuard& g = t_guard;
  const char* at = static_cast<const char*>(info->si_addr);
  if (g.armed && at >= g.from && at < g.to) {
    g.armed = 0;
    siglongjmp(g.back, 1);
  }
  // Not ours: as though this handler had never been installed.
  if (g_previous.sa_flags & SA_SIGINFO) {
    g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  // A fault recurs on return and meets the old action; a signal sent by a
  // process is sent again.
  sigaction(SIGBUS, &g_previous, nullptr);
  if (info->si_code <= 0) raise(sig);
}

void install_handler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa = {};
  sa.sa_sigaction = on_bus_error;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, &g_previous);
}

}  // namespace

ReadMapping::~ReadMapping() { release(); }

bool ReadMapping::map(int fd, int64_t bytes) {
  release();
  if (bytes <= 0 || static_cast<uint64_t>(bytes) > SIZE_MAX) return false;
  void* p = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_SHARED,
                 fd, 0);
  if (p == MAP_FAILED) return false;
  install_handler();
  base_ = static_cast<const char*>(p);
  bytes_ = bytes;
  return true;
}

void ReadMapping::release() {
  if (base_ != nullptr)
    munmap(const_cast<char*>(base_), static_cast<size_t>(bytes_));
  base_ = nullptr;
  bytes_ = 0;
}

bool ReadMapping::copy(char* dst, int64_t offset, size_t n) const {
  CopyGuard& g = t_guard;
  const char* src = base_ + offset;
  // The mask is not saved (that would be a system call per copy): after the
  // jump the handler's mask, which blocks SIGBUS, is undone by hand.
  if (sigsetjmp(g.back, 0) != 0) {
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    return false;
  }
  g.from = src;
  g.to = src + n;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g.armed = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  memcpy(dst, src, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g.armed = 0;
  return true;
}

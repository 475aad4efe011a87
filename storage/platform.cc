#include "storage/platform.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {
// Taken during static initialisation, i.e. at program start.
const std::chrono::steady_clock::time_point g_start =
    std::chrono::steady_clock::now();
uint32_t g_rand_state = 1;
PathHook g_path_hook;
ReadHook g_read_hook;

// False with errno set when the test hook refuses the call.
bool refused(const char* op, const std::string& from, const std::string& to) {
  if (!g_path_hook) return false;
  const int err = g_path_hook(op, from, to);
  if (err == 0) return false;
  errno = err;
  return true;
}
}  // namespace

std::string join_path(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

int64_t clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - g_start)
      .count();
}

int32_t ms_rand() {
  // Unsigned arithmetic gives the wrap at 2^32. From state 1 the new state is 2745024, and 2745024
  // >> 16 is 41, the first result.
  g_rand_state = g_rand_state * 214013u + 2531011u;
  return static_cast<int32_t>((g_rand_state >> 16) & 0x7FFF);
}

void ms_srand(uint32_t start) { g_rand_state = start; }

uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  // sysconf returns -1 for an unknown value, which the casts below would turn into a huge size.
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}

std::string itoa_text(int32_t value) { return std::to_string(value); }

bool rename_path(const std::string& from, const std::string& to) {
  if (refused("rename", from, to)) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool link_path(const std::string& from, const std::string& to) {
  if (refused("link", from, to)) return false;
  return link(from.c_str(), to.c_str()) == 0;
}

void set_path_hook(PathHook hook) { g_path_hook = std::move(hook); }

ssize_t read_fd(int fd, void* buf, size_t size) {
  if (g_read_hook) {
    const int err = g_read_hook(fd);
    if (err != 0) {
      errno = err;
      return -1;
    }
  }
  ssize_t got;
  do got = read(fd, buf, size);
  while (got < 0 && errno == EINTR);
  return got;
}

void set_read_hook(ReadHook hook) { g_read_hook = std::move(hook); }

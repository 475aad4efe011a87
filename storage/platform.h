// The few C-runtime services whose behaviour the programs depend on, made
// the same on every platform.
#ifndef STORAGE_PLATFORM_H_
#define STORAGE_PLATFORM_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

// Joins a folder and a file name with '/'.
std::string join_path(const std::string& folder, const std::string& name);

// Wall-clock milliseconds since the program started, from a monotonic clock.
int64_t clock_ms();

// The classic 15-bit linear congruential generator: state starts at 1,
// state = state * 214013 + 2531011 (mod 2^32), result (state >> 16) & 0x7FFF.
constexpr int32_t kRandMax = 32767;
int32_t ms_rand();
void ms_srand(uint32_t start);

// Bytes of physical memory of the machine (0 when unknown).
uint64_t physical_memory_bytes();

// Decimal text of `value`.
std::string itoa_text(int32_t value);

// Gives the file `from` the name `to`, replacing a file of that name, as
// rename(2) does: true, or false with errno set.
bool rename_path(const std::string& from, const std::string& to);
// Gives the file `from` the second name `to`, as link(2) does: true, or
// false with errno set.
bool link_path(const std::string& from, const std::string& to);

// For tests, to make these calls fail as a file system can: while set,
// rename_path and link_path call `hook`(op, from, to) first, op being
// "rename" or "link"; a result other than 0 is the errno value the call
// then fails with, doing nothing. An empty hook removes it.
using PathHook =
    std::function<int(const char* op, const std::string& from,
                      const std::string& to)>;
void set_path_hook(PathHook hook);

// Reads up to `size` bytes of the descriptor `fd` into `buf` as read(2)
// does, a read cut short by a signal tried again: the bytes read, 0 at the
// end of the file, or -1 with errno set. Every reader of the programs' text
// files reads through it.
ssize_t read_fd(int fd, void* buf, size_t size);

// For tests, to make reads fail as a failing disk does: while set, read_fd
// calls `hook`(fd) first; a result other than 0 is the errno value the read
// then fails with, reading nothing. An empty hook removes it.
using ReadHook = std::function<int(int fd)>;
void set_read_hook(ReadHook hook);

#endif  // STORAGE_PLATFORM_H_

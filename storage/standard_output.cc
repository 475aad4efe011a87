#include "storage/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

const char* g_program = "";
bool g_reported = false;  // the message is printed once

// False when standard output lost something; then prints the message.
bool output_sound() {
  if (g_reported) return false;
  // The C++ stream fails on its own once a write failed, even where it
  // writes through the C stream.
  std::cout.flush();
  errno = 0;
  const bool flushed = fflush(stdout) == 0;
  const int err = errno;
  if (flushed && !ferror(stdout) && std::cout.good()) return true;
  g_reported = true;
  if (!flushed && err != 0)
    fprintf(stderr, "%s - could not write standard output: %s\n", g_program,
            strerror(err));
  else
    fprintf(stderr, "%s - could not write standard output\n", g_program);
  return false;
}

// At exit: the other exit handlers have run, and exit() may not be called
// again.
void check_at_exit() {
  if (!output_sound()) _exit(1);
}

}  // namespace

void watch_standard_output(const char* program) {
  g_program = program;
  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit(check_at_exit);
  }
}

void check_standard_output() {
  if (!output_sound()) exit(1);
}

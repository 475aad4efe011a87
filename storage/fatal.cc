/*
 * Formats a message in full, adds the system's reason in the case of fatal_errno, writes it to
 * standard output and exits with code 1.
 */
#include "storage/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The whole text, however long: a message that names a long path is never
// cut.
std::string format_text(const char* format, va_list args) {
  va_list copy;
  // The first vsnprintf uses up its argument list, so it works on a copy and args stays whole for
  // a second pass.
  va_copy(copy, args);
  char small[512];
  const int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return format;
  // A text of 511 bytes fits with its terminator; one of 512 needs the second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string text(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

[[noreturn]] void finish(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
  exit(1);
}

}  // namespace

void fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  finish(text);
}

void fatal_errno(int err, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  text += ": ";
  text += strerror(err);
  text += '\n';
  finish(text);
}

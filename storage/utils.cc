/*
 * Small helpers for messages, paths, word parsing and number tests, plus the wrapper that runs a
 * program's main. Failures go through error(), which hands the text to fatal() or prints it and
 * returns false. guarded_main records the program name, sets up the output watch and the
 * out-of-memory handler, and only then calls the body.
 */
#include "storage/utils.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <new>

#include "storage/fatal.h"
#include "storage/standard_output.h"

namespace {
// At file scope because the new handler is a lambda without captures and has to find the name
// here.
const char* g_program = "";
}  // namespace

bool error(const char* msg, bool exit_flag) {
  if (exit_flag) fatal("%s", msg);
  fputs(msg, stdout);
  return false;
}

bool error(const std::string& msg, bool exit_flag) {
  return error(msg.c_str(), exit_flag);
}

// The tolerance is absolute and not transitive: 0 equals 8e-7 and 8e-7 equals 1.6e-6, yet 0 and
// 1.6e-6 differ. A NaN fails both tests and gives 0.
int32_t compare_with_tolerance(double a, double b) {
  double d = a - b;
  if (d < -1e-6) return -1;
  if (d > 1e-6) return 1;
  return 0;
}

void print_indent(int32_t n) {
  for (int32_t i = 0; i < n; i++) fputs("   ", stdout);
}

std::string get_file_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string get_path(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

char next_nonblank(const char** cursor) {
  const char* p = *cursor;
  while (*p == ' ') p++;
  char c = *p;
  if (c != '\0') p++;
  *cursor = p;
  return c;
}

std::string next_word(const char** cursor) {
  const char* p = *cursor;
  while (*p == ' ') p++;
  const char* start = p;
  while (*p != ' ' && *p != '\0') p++;
  *cursor = p;
  return std::string(start, p);
}

bool is_power_of_two(int32_t x) {
  // The exponent is cut to an integer and raised again: 6 gives about 2.58, then 2, then 4, which
  // is not 6.
  double e = log(static_cast<double>(x)) / log(2.0);
  int32_t k = static_cast<int32_t>(e);
  int32_t p = static_cast<int32_t>(pow(2.0, k));
  return x == p;
}

double squared_distance_int(const int32_t* a, const int32_t* b, int32_t n) {
  double sum = 0;
  for (int32_t i = 0; i < n; i++) {
    // The difference is taken in 32-bit arithmetic and wraps.
    int32_t d = static_cast<int32_t>(static_cast<uint32_t>(a[i]) -
                                     static_cast<uint32_t>(b[i]));
    // Squared as a double, since a difference of 100000 already gives 10^10, past int32.
    double dd = static_cast<double>(d);
    sum += dd * dd;
  }
  return sum;
}

void print_bits(int32_t value, int32_t n) {
  std::string s;
  // Value 5 with n = 4 gives "0101". The shift limits n to 32.
  for (int32_t i = n - 1; i >= 0; i--) s += ((value >> i) & 1) ? '1' : '0';
  s += '\n';
  fputs(s.c_str(), stdout);
}

FILE* open_text_file(const std::string& path, char mode) {
  const char* m = nullptr;
  if (mode == 'r') m = "r";
  else if (mode == 'w') m = "w";
  else error("error in the 2nd parameter in calling opefile", true);
  FILE* f = fopen(path.c_str(), m);
  if (f == nullptr) error("could not open file " + path + "\n", true);
  return f;
}

int guarded_main(const char* program, int argc, char** argv,
                 int (*body)(int, char**)) {
  g_program = program;
  watch_standard_output(program);
  // Ends the program where the allocation fails: unwinding from there would
  // run the destructors of entries and trees that are still open. No
  // allocation on this path.
  std::set_new_handler([] {
    printf("%s - out of memory\n", g_program);
    fflush(stdout);
    exit(1);
  });
  try {
    return body(argc, argv);
  } catch (const std::exception& e) {
    // Here the body's local objects have already been destroyed by unwinding, unlike on the
    // out-of-memory path.
    error(std::string(program) + " - " + e.what() + "\n", true);
  } catch (...) {
    error(std::string(program) + " - unexpected exception\n", true);
  }
  return 1;
}

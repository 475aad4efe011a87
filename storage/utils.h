// Program-wide helpers shared by every subsystem.
#ifndef STORAGE_UTILS_H_
#define STORAGE_UTILS_H_

#include <cstdint>
#include <cstdio>
#include <string>

// Writes `msg` to standard output as text, unchanged. If `exit_flag` is
// true the program ends with exit code 1; otherwise returns false.
bool error(const char* msg, bool exit_flag);
bool error(const std::string& msg, bool exit_flag);

// -1, 0 or 1 as a - b is below -1e-6, within, or above 1e-6.
int32_t compare_with_tolerance(double a, double b);

// Writes `n` times three blanks to standard output.
void print_indent(int32_t n);

// The part of `path` after its last '/' (all of it without one).
std::string get_file_name(const std::string& path);

// The part of `path` up to and including its last '/'; empty without one.
std::string get_path(const std::string& path);

// Skips ' ' (only blanks), returns the next character and advances past it.
// At the end of the text returns '\0' and leaves the cursor there.
char next_nonblank(const char** cursor);

// Skips blanks and returns the characters up to the next blank or the end;
// the cursor is left on that blank or terminator.
std::string next_word(const char** cursor);

// True for 1, 2, 4, ..., 2^30. REQUIRES: x >= 1.
bool is_power_of_two(int32_t x);

// Sum of squared differences; each difference in 32-bit integers.
double squared_distance_int(const int32_t* a, const int32_t* b, int32_t n);

// Writes the low `n` bits of `value`, most significant first, then "\n".
void print_bits(int32_t value, int32_t n);

// Opens `path` for reading ('r') or writing ('w'); any failure is fatal.
FILE* open_text_file(const std::string& path, char mode);

// Runs `body` as the main of `program`: standard output is checked at exit
// (watch_standard_output), an allocation that fails prints
// "<program> - out of memory\n" and ends the program with exit code 1, and
// any exception that leaves `body` does the same with its text. Returns
// body's result.
int guarded_main(const char* program, int argc, char** argv,
                 int (*body)(int, char**));

#endif  // STORAGE_UTILS_H_

// The one way a program ends on a fault: a message on standard output, then
// exit code 1. Every subsystem's fatal path goes through these, so a change
// to how the programs die is made here once.
#ifndef STORAGE_FATAL_H_
#define STORAGE_FATAL_H_

// Prints the text that `format` and its arguments make (printf rules, checked
// by the compiler) to standard output, unchanged, and ends the program with
// exit code 1. The text carries its own line end.
[[noreturn]] void fatal(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// For a failed system call: prints the text of `format` followed by ": ",
// the system's reason for `err` (strerror) and "\n", then ends the program
// with exit code 1. `format` carries no line end. Pass errno as it was right
// after the failed call.
[[noreturn]] void fatal_errno(int err, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#endif  // STORAGE_FATAL_H_

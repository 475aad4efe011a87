// Standard output carries the programs' result lists and progress: output
// that is lost (a full disk, /dev/full) must not pass for a run that
// succeeded.
#ifndef STORAGE_STANDARD_OUTPUT_H_
#define STORAGE_STANDARD_OUTPUT_H_

// Names the program in check_standard_output's message and checks standard
// output once more when the program exits (guarded_main does both).
void watch_standard_output(const char* program);

// Flushes standard output. When that, or an earlier write to it, failed:
// "<program> - could not write standard output: <reason>\n" on standard
// error (without ": <reason>" when the reason is no longer known) and exit
// code 1. Programs call it before they write their report or commit an
// index, so that output lost ends them before anything is kept.
void check_standard_output();

#endif  // STORAGE_STANDARD_OUTPUT_H_

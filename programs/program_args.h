// The command line of the stand-alone programs: five arguments,
//   1 cache size in blocks
//   2 k (query programs; ignored by the build programs)
//   3 pivot count (build programs and bare-table query programs; ignored
//     otherwise)
//   4 result-file name, appended to the result folder
//   5 r0, the initial half-width in cells (query_grow; ignored otherwise)
#ifndef PROGRAMS_PROGRAM_ARGS_H_
#define PROGRAMS_PROGRAM_ARGS_H_

#include <cstdint>
#include <string>

#include "storage/report_file.h"

struct ProgramArgs {
  int32_t cache_size = 0;
  int32_t k = 0;        // 0 when the program does not use it
  int32_t num_piv = 0;  // 0 when the program does not use it
  std::string result_name;
  int32_t r0 = 0;  // 0 when the program does not use it
};

// Which of the arguments the program uses, and the largest pivot count it
// accepts.
struct ArgUse {
  bool k = false;
  bool num_piv = false;
  int32_t max_piv = 31;
  bool r0 = false;
};

// The largest r0 accepted: a cell coordinate plus r0 and the growth steps
// stay within int32.
inline constexpr int32_t kMaxR0 = 1000000;

// The usage line of `program`, naming the arguments it ignores "unused".
std::string program_usage(const char* program, ArgUse use);

// Parses argv by `use`. Fewer than five arguments, a cache size that is not
// wholly a decimal number or is negative, a used k below 1 or a used pivot
// count outside 1..use.max_piv, or a used r0 outside 0..kMaxR0: prints the usage line and ends the program
// with exit code 1. Arguments the program does not use are never looked at.
ProgramArgs parse_program_args(int argc, char** argv, const char* program,
                               ArgUse use);

// The result file kResultFolder + `name`, opened for appending. One that
// cannot be opened: a message and exit code 1.
ReportFile open_result_file(const std::string& name);

#endif  // PROGRAMS_PROGRAM_ARGS_H_

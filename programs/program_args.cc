/*
 * Turns a program's command line into ProgramArgs and opens the result file it names, with ArgUse
 * steering both the checks and the usage line so that they agree on which arguments count.
 */
#include "programs/program_args.h"

#include "storage/text_scan.h"
#include "programs/settings.h"
#include "storage/fatal.h"

std::string program_usage(const char* program, ArgUse use) {
  return std::string("usage: ") + program + " cache_size " +
         (use.k ? "k" : "unused") + " " + (use.num_piv ? "num_piv" : "unused") +
         " result_file " + (use.r0 ? "r0" : "unused") + "\n";
}

ProgramArgs parse_program_args(int argc, char** argv, const char* program,
                               ArgUse use) {
  ProgramArgs a;
  // argc counts the program name, so five arguments give 6. Later checks run only while ok holds,
  // which keeps argv[2] to argv[5] in range.
  bool ok =
      argc >= 6 && parse_int32(argv[1], a.cache_size) && a.cache_size >= 0;
  if (ok && use.k) ok = parse_int32(argv[2], a.k) && a.k >= 1;
  if (ok && use.num_piv)
    ok = parse_int32(argv[3], a.num_piv) && a.num_piv >= 1 &&
         a.num_piv <= use.max_piv;
  if (ok && use.r0)
    ok = parse_int32(argv[5], a.r0) && a.r0 >= 0 && a.r0 <= kMaxR0;
  if (!ok) fatal("%s", program_usage(program, use).c_str());
  a.result_name = argv[4];
  return a;
}

ReportFile open_result_file(const std::string& name) {
  return ReportFile(kResultFolder + name);
}

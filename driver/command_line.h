// The command line of tessaly:
//   tessaly base_path k cache_size num_piv result_file data_file query_file
#ifndef DRIVER_COMMAND_LINE_H_
#define DRIVER_COMMAND_LINE_H_

#include <cstdint>
#include <string>

struct TessalyArgs {
  std::string base_path;  // folder of every file, no trailing separator
  int32_t k = 0;
  int32_t cache_size = 0;
  int32_t num_piv = 0;
  std::string result_name;  // appended to base_path directly
  std::string data_name;    // joined to base_path with a separator
  std::string query_name;   // likewise
};

// The usage line printed for a bad command line.
extern const char kTessalyUsage[];

// Parses argv. A missing argument, an empty base path, a number that is not
// wholly a decimal integer, k below 1, a negative cache size or a pivot count outside 1..31:
// prints kTessalyUsage and ends the program with exit code 1.
TessalyArgs parse_tessaly_args(int argc, char** argv);

#endif  // DRIVER_COMMAND_LINE_H_

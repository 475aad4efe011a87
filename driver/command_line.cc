/*
 * Turns argv into a TessalyArgs, copying the strings only once the numbers have parsed and passed
 * their ranges.
 */
#include "driver/command_line.h"

#include "storage/fatal.h"
#include "storage/text_scan.h"

const char kTessalyUsage[] =
    "usage: tessaly base_path k cache_size num_piv result_file data_file "
    "query_file\n";

TessalyArgs parse_tessaly_args(int argc, char** argv) {
  // The argc test stands first, so short-circuiting keeps missing arguments from being read.
  TessalyArgs a;
  // An empty base path would put every file in the root folder.
  bool ok = argc >= 8 && argv[1][0] != '\0' && parse_int32(argv[2], a.k) &&
            parse_int32(argv[3], a.cache_size) &&
            parse_int32(argv[4], a.num_piv) && a.k >= 1 &&
            a.cache_size >= 0 && a.num_piv >= 1 && a.num_piv <= 31;
  if (!ok) fatal("%s", kTessalyUsage);
  a.base_path = argv[1];
  a.result_name = argv[5];
  a.data_name = argv[6];
  a.query_name = argv[7];
  return a;
}

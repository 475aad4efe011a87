// Times one ExtSortVector sort of a file of lines of numbers by the first
// value: sort_bench <source> <destination> <slots> <dim>.
#include <cstdio>
#include <cstdlib>

#include "sort/ext_sort.h"
#include "storage/platform.h"

namespace {

int32_t by_first_value(const void* a, const void* b) {
  const double* x = *static_cast<double* const*>(a);
  const double* y = *static_cast<double* const*>(b);
  if (x[0] < y[0]) return -1;
  if (x[0] > y[0]) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    printf("usage: sort_bench <source> <destination> <slots> <dim>\n");
    return 1;
  }
  ExtSortVector s;
  s.dim = atoi(argv[4]);
  s.compare_func = by_first_value;
  s.init(atoi(argv[3]), argv[1], argv[2]);
  int64_t start = clock_ms();
  int32_t result = s.esort();
  int64_t ms = clock_ms() - start;
  printf("ExtSortVector: %.3f s (esort returned %d)\n", ms / 1000.0, result);
  return result == 0 ? 0 : 1;
}

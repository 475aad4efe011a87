// Stand-ins for the closest-pair scans until closest_pairs.cc exists, so
// that everything using a Quorin links. Each ends the program.
#include "forest/quorin.h"
#include "storage/utils.h"

namespace {
[[noreturn]] void not_built(const char* what) {
  printf("%s - not built yet\n", what);
  error("", true);
  __builtin_unreachable();
}
}  // namespace

int Quorin::estimate_window(int64_t*) { not_built("Quorin::estimate_window"); }
int Quorin::closest_pairs_window(int64_t, int, float*, int32_t (*)[2]) {
  not_built("Quorin::closest_pairs_window");
}
int Quorin::closest_pairs_leafwise(int, int, float*, int32_t (*)[2]) {
  not_built("Quorin::closest_pairs_leafwise");
}

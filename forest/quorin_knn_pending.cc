// Stand-ins for the nearest-neighbour walk until quorin_knn.cc exists, so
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

void Quorin::set_candidate(Quorincandidate*, Quorinentry*, const uint32_t*) {
  not_built("Quorin::set_candidate");
}
float Quorin::update_result(Quorincandidate*, Quorincandidate*, int) {
  not_built("Quorin::update_result");
}
int Quorin::knn(const int32_t*, int, Quorincandidate*, int) {
  not_built("Quorin::knn");
}

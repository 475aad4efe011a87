// Cost of one counted distance computation, per distance function and
// dimension (16: colour data, 55: FFT data).
#include <benchmark/benchmark.h>

#include "object/object.h"

namespace {

// Values spread over [0, 1000) like the scaled colour data.
Object make(int32_t dim, int32_t variant) {
  Object o;
  o.dim = dim;
  o.data.reset(new float[dim]);
  for (int32_t i = 0; i < dim; i++)
    o.data[i] = static_cast<float>((i * 7919 + variant * 104729) % 100000) / 100.0f;
  return o;
}

template <double (Object::*F)(const Object&) const>
void BM_Distance(benchmark::State& state) {
  const int32_t dim = static_cast<int32_t>(state.range(0));
  Object a = make(dim, 1), b = make(dim, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize((a.*F)(b));
    benchmark::ClobberMemory();
  }
}

BENCHMARK_TEMPLATE(BM_Distance, &Object::l5_pow_distance)->Arg(16)->Arg(55);
BENCHMARK_TEMPLATE(BM_Distance, &Object::l5_mul_distance)->Arg(16)->Arg(55);
BENCHMARK_TEMPLATE(BM_Distance, &Object::chebyshev_distance)->Arg(16)->Arg(55);

}  // namespace

BENCHMARK_MAIN();

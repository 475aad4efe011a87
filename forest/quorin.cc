#include "forest/quorin.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "forest/quorin_tree.h"
#include "forest/random.h"
#include "storage/fatal.h"
#include "storage/utils.h"

// Parameters, hash functions and Z keys. The mix of float and double in
// each formula is deliberate: the trees' keys depend on every bit.

namespace {

// The step of normal_cdf, given in single precision.
const double kCdfStep = 0.001f;

// Probability that one hash function of bucket width w puts two points at
// distance r into the same bucket.
double collision_probability(int r, float w) {
  const float x = -w / static_cast<float>(r);
  // 2r^2 is an int; wider here only so that a large ratio cannot overflow.
  const int64_t r2 = 2 * int64_t{r} * r;
  const float tail =
      static_cast<float>(1 - exp(-(w * w) / static_cast<float>(r2)));
  return 1 - 2 * normal_cdf(x, kCdfStep) -
         (static_cast<double>(2 * int64_t{r}) / (sqrt(6.2831853) * w)) * tail;
}

// What "%f" writes and a "%f" read gives back.
float round_as_written(float v) {
  char text[64];
  snprintf(text, sizeof text, "%f", static_cast<double>(v));
  return strtof(text, nullptr);
}

}  // namespace

Quorin::~Quorin() { close_forest(); }

void Quorin::close_forest() {
  if (forest == nullptr) return;
  for (int i = 0; i < forest_size_; i++) {
    if (forest[i] == nullptr) continue;
    forest[i]->close();
    delete forest[i];
  }
  delete[] forest;
  forest = nullptr;
  forest_size_ = 0;
}

bool Quorin::no_forest_open(const char* where) const {
  if (forest != nullptr) return false;
  printf("Quorin::%s - no forest is open; restore it first.\n", where);
  return true;
}

float Quorin::full_tree_count(int r) const {
  const float size = static_cast<float>(n) * static_cast<float>(d) /
                     static_cast<float>(B);
  return ceilf(powf(size, 1.0f / static_cast<float>(r)));
}

int Quorin::get_m(int r, float width, int points, int page, int dims) {
  const double size = static_cast<double>(points) * dims / page;
  const double count = ceil(log(size) / log(1 / collision_probability(r, width)));
  // A probability of 0 or 1 gives no count; the callers refuse m < 1.
  if (!(count > INT_MIN && count < INT_MAX)) return 0;
  return static_cast<int>(count);
}

double Quorin::get_rho(int r, float width) {
  return log(1 / collision_probability(1, width)) /
         log(1 / collision_probability(r, width));
}

int Quorin::entry_size(int x) { return 4 * x + 8; }

void Quorin::derive_f_and_m() {
  w = 4.0f;
  f = static_cast<int>(ceil(log(static_cast<double>(d)) / log(2.0) +
                            log(static_cast<double>(t)) / log(2.0)));
  m = get_m(ratio, w, n, B, d);
}

void Quorin::derive_u_keywords_U() {
  u = get_u();
  keywords = static_cast<int>(ceil(u * m / 31.0));
  U = ldexpf(1.0f, u) * w;
}

bool Quorin::check_sizes(const char* where) {
  const struct {
    const char* name;
    int32_t value;
  } counts[] = {{"B", B}, {"n", n}, {"d", d}, {"t", t},
                {"ratio", ratio}, {"l", l}, {"m", m}};
  for (const auto& c : counts) {
    if (c.value < 1) {
      printf("%s - %s = %d is below 1\n", where, c.name, c.value);
      return true;
    }
  }
  // Trees have blocks of 4 * B bytes, an int.
  if (B > INT_MAX / 4) {
    printf("%s - B = %d is above %d\n", where, B, INT_MAX / 4);
    return true;
  }
  // Function (i, j) starts at index d * (j + i * m), an int.
  const int64_t coefficients = int64_t{l} * m * d;
  if (int64_t{l} * m > INT_MAX / d) {
    printf("%s - %lld hash coefficients do not fit in memory\n", where,
           static_cast<long long>(coefficients));
    return true;
  }
  return false;
}

bool Quorin::allocate_hash_functions() {
  const size_t functions = static_cast<size_t>(l) * m;
  a.reset(new (std::nothrow) float[functions * d]);
  b.reset(new (std::nothrow) float[functions]);
  return a != nullptr && b != nullptr;
}

void Quorin::init(int t_, int d_, int n_, int B_, int L, int ratio_) {
  // Open trees belong to the parameters being replaced.
  close_forest();
  t = t_;
  d = d_;
  n = n_;
  B = B_;
  ratio = ratio_;
  l = 1;  // checked below, once derived
  m = 1;
  if (check_sizes("Quorin::init")) error("", true);
  derive_f_and_m();
  // l is tested before its conversion: at ratio 1 it can pass 2^31.
  const float trees = full_tree_count(ratio);
  if (!(trees < 2147483648.0f))
    fatal("Quorin::init - l = %.0f is out of range\n", trees);
  l = static_cast<int>(trees);
  if (L > 0 && L < l) l = L;
  if (check_sizes("Quorin::init")) error("", true);
  init_hash_functions();
  derive_u_keywords_U();
  if (u > 30) fatal("u too large\n");
  if (quiet <= 9) {
    printf("Parameters:\n");
    printf("\tm = %d\n", m);
    printf("\tl = %d\n", l);
    printf("\tu = %d\n", u);
    printf("\tU = %.1f\n\n", U);
  }
}

void Quorin::init_hash_functions() {
  const float R = ldexpf(1.0f, f) * w * w;
  if (!allocate_hash_functions())
    fatal("Quorin::init_hash_functions - no memory for %d functions\n", l * m);
  const int functions = l * m;
  // The parameter file keeps six decimals; the functions are those values
  // from the start, so that a forest read back hashes as it was built.
  for (int k = 0; k < functions * d; k++)
    a[k] = round_as_written(static_cast<float>(gaussian(0, 1)));
  for (int k = 0; k < functions; k++)
    b[k] = round_as_written(static_cast<float>(uniform_by_digits(0, R)));
}

int Quorin::get_u() {
  float most = ldexpf(1.0f, f);
  for (int i = 0; i < l; i++) {
    for (int j = 0; j < m; j++) {
      const float* coefficients = &a[d * (j + i * m)];
      float s = 0;
      for (int k = 0; k < d; k++) s = s + fabsf(coefficients[k]);
      const float v = (static_cast<float>(t) * s + b[j + i * m]) * 2 / w;
      if (v > most) most = v;
    }
  }
  return static_cast<int>(
             ceil(log(static_cast<double>(most)) / log(2.0) - 1)) +
         1;
}

void Quorin::get_hash_function(int i, int j, float** coefficients,
                               float* offset) {
  *coefficients = &a[d * (j + i * m)];
  *offset = b[j + i * m];
}

float Quorin::get_hash_value(int i, int j, const int32_t* point) {
  const float* coefficients = &a[d * (j + i * m)];
  float s = 0;
  for (int k = 0; k < d; k++)
    s = static_cast<float>(point[k]) * coefficients[k] + s;
  return s + b[j + i * m];
}

void Quorin::get_hash_values(int i, const int32_t* point, float* h) {
  for (int j = 0; j < m; j++) h[j] = get_hash_value(i, j, point);
}

bool Quorin::getZ(const float* h, uint32_t* z) {
  const float cells = ldexpf(1.0f, u);
  // The grid coordinates, on the stack for the usual m.
  constexpr int kStackCells = 64;
  uint32_t stack_cells[kStackCells];
  std::vector<uint32_t> heap_cells;
  uint32_t* c = stack_cells;
  if (m > kStackCells) {
    heap_cells.resize(m);
    c = heap_cells.data();
  }
  for (int j = 0; j < m; j++) {
    const float q = (U / 2 + h[j]) / w;
    // Truncation toward zero maps (-1, 0) to 0; the test comes before the
    // conversion, which is undefined out of range.
    if (!(q > -1.0f && q < cells)) {
      printf("Illegal coordinate in the hash space found.\n");
      return true;
    }
    c[j] = static_cast<uint32_t>(static_cast<int32_t>(q));
  }
  uint32_t word = 0;
  int bits = 0;
  int out = 0;
  for (int level = u - 1; level >= 0; level--) {
    for (int j = 0; j < m; j++) {
      word = 2 * word + ((c[j] >> level) & 1);
      if (++bits == 31) {
        if (out < keywords) z[out] = word;
        out++;
        word = 0;
        bits = 0;
      }
    }
  }
  if (bits > 0) {
    if (out < keywords) z[out] = word << (31 - bits);
    out++;
  }
  if (out != keywords || bits != (u * m) % 31)
    printf("Error in Quorin::getZ().\n");
  return false;
}

int Quorin::llcp_level(const uint32_t* z1, const uint32_t* z2) {
  int remaining = u * m;
  int common = 0;
  for (int i = 0; i < keywords && remaining > 0; i++) {
    const int here = remaining < 31 ? remaining : 31;
    const uint32_t differ = (z1[i] ^ z2[i]) & 0x7FFFFFFFu;
    if (differ == 0) {
      common += here;
      remaining -= here;
      continue;
    }
    // Bit 31 is masked off, so the first differing bit of bits 30 .. 0
    // has __builtin_clz(differ) - 1 equal bits above it.
    const int equal = __builtin_clz(differ) - 1;
    common += equal < here ? equal : here;
    break;
  }
  return u - common / m;
}

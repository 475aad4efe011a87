#include "object/object.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "storage/coding.h"
#include "storage/fatal.h"

double distcmp = 0.0;

namespace {

// Counts the computation, then refuses objects of different dimension:
// the sums would read past the shorter coordinate array.
void count_and_check(const Object& a, const Object& b, const char* func) {
  distcmp += 1.0;
  if (a.dim != b.dim)
    fatal("Object::%s - dimensions differ (%d and %d)\n", func, a.dim, b.dim);
}

std::shared_ptr<uint32_t[]> copy_words(const uint32_t* src, int32_t n) {
  if (src == nullptr) return nullptr;
  std::shared_ptr<uint32_t[]> dst(new uint32_t[n > 0 ? n : 0]);
  if (n > 0) memcpy(dst.get(), src, sizeof(uint32_t) * n);
  return dst;
}

}  // namespace

Object::Object(const Object& o)
    : id(o.id), dim(o.dim), keysize(o.keysize), key_text(o.key_text) {
  if (o.data != nullptr) {
    data.reset(new float[dim > 0 ? dim : 0]);
    if (dim > 0) memcpy(data.get(), o.data.get(), sizeof(float) * dim);
  }
  key = copy_words(o.key.get(), keysize);
}

double Object::distance(const Object& o, DistanceFunction f) const {
  switch (f) {
    case DistanceFunction::kL5Mul:
      return l5_mul_distance(o);
    case DistanceFunction::kChebyshev:
      return chebyshev_distance(o);
    case DistanceFunction::kL5Pow:
      break;
  }
  return l5_pow_distance(o);
}

namespace {

// The L5 sum over float differences |a_i - b_i|, each term a float from
// `term`, added in double; the root is taken in double.
template <typename Term>
double l5(const Object& a, const Object& b, Term term) {
  double sum = 0.0;
  for (int32_t i = 0; i < a.dim; i++) {
    float d = a.data[i] - b.data[i];
    sum += term(std::fabs(d));
  }
  return std::pow(sum, 0.2);
}

// float(pow(double(a), 5.0)) without the power function in all but rare
// cases. The double product x^2 * x^2 * x is within 2^-52 of a^5 (x^2 is
// exact, two roundings follow), and the power function within about one
// ulp, so whenever all of p * (1 +- 2^-50) rounds to one float, the power
// function's result rounds to it too. Near a float rounding boundary the
// power function decides.
float fifth_power(float a) {
  const double x = a;
  const double x2 = x * x;
  const double p = x2 * x2 * x;
  const float lo = static_cast<float>(p * (1.0 - 0x1p-50));
  const float hi = static_cast<float>(p * (1.0 + 0x1p-50));
  if (lo == hi) return lo;
  return static_cast<float>(std::pow(x, 5.0));
}

}  // namespace

double Object::l5_pow_distance(const Object& o) const {
  count_and_check(*this, o, "distance");
  // The double power, rounded once to float.
  return l5(*this, o, fifth_power);
}

double Object::l5_mul_distance(const Object& o) const {
  count_and_check(*this, o, "distance");
  // a * ((a * a) * (a * a)), every product rounded to float.
  return l5(*this, o, [](float a) {
    float s = a * a;
    s = s * s;
    return a * s;
  });
}

double Object::chebyshev_distance(const Object& o) const {
  count_and_check(*this, o, "chebyshev_distance");
  float m = 0.0f;
  for (int32_t i = 0; i < dim; i++) {
    float d = data[i] - o.data[i];
    float a = std::fabs(d);
    if (a > m) m = a;
  }
  return m;
}

int32_t Object::get_size() const { return record_size(dim); }

int32_t Object::write_to_buffer(char* buf) const {
  put_int32(buf, id);
  put_int32(buf + 4, dim);
  for (int32_t i = 0; i < dim; i++) put_float(buf + 8 + 4 * i, data[i]);
  return get_size();
}

int32_t Object::read_from_buffer(const char* buf, int32_t avail) {
  if (avail < 8)
    fatal("Object::read_from_buffer - record header needs 8 bytes, %d left\n",
          avail);
  int32_t n = get_int32(buf + 4);
  if (n < 0) fatal("Object::read_from_buffer - negative dimension %d\n", n);
  int64_t size = 8 + 4 * static_cast<int64_t>(n);
  if (size > avail)
    fatal("Object::read_from_buffer - record of %lld bytes, %d left\n",
          static_cast<long long>(size), avail);
  id = get_int32(buf);
  dim = n;
  data.reset(new float[n]);
  for (int32_t i = 0; i < n; i++) data[i] = get_float(buf + 8 + 4 * i);
  return static_cast<int32_t>(size);
}

// Highest word first, the reverse of the key order everywhere else.
bool Object::operator<=(const Object& o) const {
  for (int32_t i = keysize - 1; i >= 0; i--) {
    if (key[i] < o.key[i]) return true;
    if (key[i] > o.key[i]) return false;
  }
  return true;
}

bool Object::operator>(const Object& o) const { return !(*this <= o); }

void Object::key_to_string() {
  for (int32_t i = 0; i < keysize; i++) key_text += std::to_string(key[i]);
}

/*
 * Builds a fixed set of cluster prototypes in the constructor and derives each object from them by
 * seeded pseudo-random draws. An object's seed comes from the variant and its index, so generate
 * keeps no state between calls and can be called in any order. It picks a cluster by skewed
 * weights, often blends in a second one, adds noise and writes integers, which append_text then
 * turns into a line. The order and number of draws define the data: adding, dropping or moving one
 * changes the objects.
 */
#include "tools/generator.h"

#include <algorithm>

namespace {

// Salts keep the streams of prototypes, cluster weights and objects apart.
constexpr uint64_t kPrototypeSalt = 0x70726f746f747970ull;
constexpr uint64_t kObjectSalt = 0x6f626a6563747321ull;

// The cluster counts also shape the cumulative weights, so changing one alters the whole data set
// of that kind, not just the added clusters.
constexpr int32_t kColourClusters = 32;
constexpr int32_t kFftClusters = 40;

uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// splitmix64: one step of the counter, then the finaliser.
uint64_t next(uint64_t* state) {
  *state += 0x9e3779b97f4a7c15ull;
  return mix64(*state);
}

// Uniform in [0, 1), 53 bits.
double uniform(uint64_t* state) {
  // The shift leaves 53 bits, which a double holds exactly, so the largest result is 1 - 2^-53 and
  // 1.0 is never returned.
  return static_cast<double>(next(state) >> 11) * 0x1.0p-53;
}

// Roughly standard normal: Irwin-Hall sum of four uniforms, rescaled to
// variance 1 (the tails end at +-3.46, which suits noise on values).
double gauss(uint64_t* state) {
  // Four uniforms have mean 2 and variance 4/12 = 1/3, so subtracting 2 and multiplying by the
  // square root of 3 gives mean 0 and variance 1.
  double s = uniform(state) + uniform(state) + uniform(state) + uniform(state);
  return (s - 2.0) * 1.7320508075688772;
}

// Hashing the salted variant before adding the index gives a starting state for any index
// directly, without stepping through earlier ones.
uint64_t stream(uint64_t variant, uint64_t salt, int64_t index) {
  return mix64(mix64(variant ^ salt) + static_cast<uint64_t>(index));
}

// Needs n > 0. The modulo bias is negligible, as n is tiny next to 2^64.
int32_t below(uint64_t* state, int32_t n) {
  return static_cast<int32_t>(next(state) % static_cast<uint64_t>(n));
}

}  // namespace

bool parse_data_kind(const std::string& text, DataKind* kind) {
  if (text == "colour" || text == "color") {
    *kind = DataKind::kColour;
  } else if (text == "fft") {
    *kind = DataKind::kFft;
  } else {
    // *kind is left unwritten here, so callers must check the result before using it.
    return false;
  }
  return true;
}

DataGenerator::DataGenerator(DataKind kind, int32_t dim, uint64_t variant)
    : kind_(kind), dim_(dim), variant_(variant) {
  num_clusters_ = kind == DataKind::kColour ? kColourClusters : kFftClusters;
  // One row per cluster: prototype p occupies dim_ values from p * dim_.
  prototypes_.assign(static_cast<size_t>(num_clusters_) * dim_, 0.0);
  dominant_.assign(num_clusters_, 0);
  for (int32_t p = 0; p < num_clusters_; p++) {
    uint64_t st = stream(variant, kPrototypeSalt, p);
    double* proto = &prototypes_[static_cast<size_t>(p) * dim_];
    if (kind == DataKind::kColour) {
      // A few dominant colours; the first drawn tends to be the largest.
      int32_t active = std::min(dim, 1 + below(&st, 4));
      double total = 0.0;
      for (int32_t a = 0; a < active; a++) {
        // The same bin may be drawn again, so weights are added up and `active` is just an upper
        // limit on the non-zero bins. The 0.05 keeps each weight, and so the total divided by
        // below, above 0.
        int32_t bin = below(&st, dim);
        double w = 0.05 + uniform(&st);
        w = w * w / (a + 1);
        proto[bin] += w;
        total += w;
      }
      for (int32_t j = 0; j < dim; j++) proto[j] /= total;
      dominant_[p] = static_cast<int32_t>(
          std::max_element(proto, proto + dim) - proto);
    } else {
      // Decaying spectrum with a floor and one to three peaks.
      double amplitude = 2000.0 + 6000.0 * uniform(&st);
      double decay = 2.0 + 12.0 * uniform(&st);
      double floor_level = 50.0 + 300.0 * uniform(&st);
      for (int32_t j = 0; j < dim; j++) {
        // For example, amplitude 5000 and decay 10 give r = 2 at j = 10, hence 1250 plus the
        // floor.
        double r = 1.0 + j / decay;
        proto[j] = amplitude / (r * r) + floor_level;
      }
      int32_t peaks = 1 + below(&st, 3);
      for (int32_t k = 0; k < peaks; k++) {
        int32_t centre = below(&st, dim);
        double height = 1000.0 + 4000.0 * uniform(&st);
        double width = 1.0 + uniform(&st);
        for (int32_t j = 0; j < dim; j++) {
          // A peak has its full height at the centre and half of it one width away: height 4000
          // and width 1 add 4000, then 2000, then 800.
          double x = (j - centre) / width;
          proto[j] += height / (1.0 + x * x);
        }
      }
      // Overlapping peaks could pass the value limit; the cap leaves room below kFftMax for the
      // noise added per object.
      for (int32_t j = 0; j < dim; j++) proto[j] = std::min(proto[j], 9000.0);
    }
  }
  // Skewed cluster sizes: weight 1 / (p + 1).
  cluster_cdf_.resize(num_clusters_);
  double sum = 0.0;
  for (int32_t p = 0; p < num_clusters_; p++) sum += 1.0 / (p + 1);
  double acc = 0.0;
  for (int32_t p = 0; p < num_clusters_; p++) {
    acc += 1.0 / (p + 1) / sum;
    cluster_cdf_[p] = acc;
  }
  // Rounding may leave the last sum slightly below 1, so it is set exactly to keep each u < 1
  // inside the table.
  cluster_cdf_.back() = 1.0;
}

// Finds the first cumulative weight above u. With 32 clusters the table starts 0.246, 0.370, so u
// = 0.3 gives cluster 1.
int32_t DataGenerator::pick_cluster(double u) const {
  auto it = std::upper_bound(cluster_cdf_.begin(), cluster_cdf_.end(), u);
  return std::min(static_cast<int32_t>(it - cluster_cdf_.begin()),
                  num_clusters_ - 1);
}

void DataGenerator::generate(int64_t index, int32_t* values) const {
  uint64_t st = stream(variant_, kObjectSalt, index);
  if (kind_ == DataKind::kColour) {
    generate_colour(st, values);
  } else {
    generate_fft(st, values);
  }
}

void DataGenerator::generate_colour(uint64_t st, int32_t* values) const {
  std::fill(values, values + dim_, 0);
  bool pure = uniform(&st) < 0.01;
  int32_t p = pick_cluster(uniform(&st));
  if (pure) {
    // Pure objects of one cluster are identical, which is where exact duplicates come from.
    values[dominant_[p]] = kColourUnits;
    return;
  }
  std::vector<double> v(prototypes_.begin() + static_cast<size_t>(p) * dim_,
                        prototypes_.begin() + static_cast<size_t>(p + 1) * dim_);
  if (uniform(&st) < 0.6) {
    int32_t q = pick_cluster(uniform(&st));
    // Squaring favours small shares of the second cluster: a draw of 0.8 becomes 0.4 and then
    // 0.32. The share stays below 0.5, so the first cluster dominates.
    double a = uniform(&st) * 0.5;
    a = 2.0 * a * a;
    const double* other = &prototypes_[static_cast<size_t>(q) * dim_];
    for (int32_t j = 0; j < dim_; j++) v[j] = (1.0 - a) * v[j] + a * other[j];
  }
  for (int32_t j = 0; j < dim_; j++) {
    // The noise factor can reach about 1 - 0.3 * 3.46 = -0.04, so it is cut at 0 to keep bins
    // non-negative.
    v[j] *= std::max(0.0, 1.0 + 0.3 * gauss(&st));
  }
  int32_t spills = below(&st, 4);
  for (int32_t s = 0; s < spills; s++) {
    int32_t bin = below(&st, dim_);
    double u = uniform(&st);
    v[bin] += 0.03 * u * u;
  }
  double total = 0.0;
  for (int32_t j = 0; j < dim_; j++) total += v[j];
  // The noise can wipe out every bin; falling back to the pure colour avoids a division by zero
  // and still yields a full histogram.
  if (total <= 0.0) {
    values[dominant_[p]] = kColourUnits;
    return;
  }
  // Cut tiny bins, then scale to whole units; the rounding deficit goes to
  // the largest bin so the units sum exactly.
  double kept = 0.0;
  for (int32_t j = 0; j < dim_; j++) {
    if (v[j] < 0.003 * total) v[j] = 0.0;
    kept += v[j];
  }
  if (kept <= 0.0) {
    values[dominant_[p]] = kColourUnits;
    return;
  }
  int32_t sum = 0;
  int32_t largest = 0;
  for (int32_t j = 0; j < dim_; j++) {
    // Truncation never rounds up, so the sum can only fall short. Three equal bins give 333333
    // each, and the missing unit goes to the first, since ties keep the earlier bin.
    values[j] = static_cast<int32_t>(v[j] / kept * kColourUnits);
    sum += values[j];
    if (values[j] > values[largest]) largest = j;
  }
  values[largest] += kColourUnits - sum;
}

void DataGenerator::generate_fft(uint64_t st, int32_t* values) const {
  bool pure = uniform(&st) < 0.005;
  int32_t p = pick_cluster(uniform(&st));
  const double* proto = &prototypes_[static_cast<size_t>(p) * dim_];
  if (pure) {
    for (int32_t j = 0; j < dim_; j++) {
      // Prototype values are positive, so adding 0.5 before truncating rounds to the nearest
      // integer.
      values[j] = static_cast<int32_t>(proto[j] + 0.5);
    }
    return;
  }
  std::vector<double> v(proto, proto + dim_);
  if (uniform(&st) < 0.6) {
    int32_t q = pick_cluster(uniform(&st));
    double a = uniform(&st) * 0.5;
    const double* other = &prototypes_[static_cast<size_t>(q) * dim_];
    for (int32_t j = 0; j < dim_; j++) v[j] = (1.0 - a) * v[j] + a * other[j];
  }
  // One gain scales the whole object, while the noise in the loop differs per value.
  double gain = std::clamp(1.0 + 0.25 * gauss(&st), 0.3, 2.0);
  for (int32_t j = 0; j < dim_; j++) {
    double x = v[j] * gain * (1.0 + 0.15 * gauss(&st)) + 40.0 * gauss(&st);
    // Clamping after the 0.5 is added keeps the truncated result within 0 to kFftMax.
    x = std::clamp(x + 0.5, 0.0, static_cast<double>(kFftMax));
    values[j] = static_cast<int32_t>(x);
  }
}

void DataGenerator::append_text(const int32_t* values, std::string* out) const {
  char buf[16];
  for (int32_t j = 0; j < dim_; j++) {
    if (j > 0) out->push_back(' ');
    int32_t x = values[j];
    if (kind_ == DataKind::kFft || x == 0 || x == kColourUnits) {
      if (kind_ == DataKind::kColour && x == kColourUnits) x = 1;
      int n = 0;
      // Digits come out lowest first and are then popped in reverse; the do loop makes 0 print as
      // one digit.
      do {
        buf[n++] = static_cast<char>('0' + x % 10);
        x /= 10;
      } while (x > 0);
      while (n > 0) out->push_back(buf[--n]);
      continue;
    }
    // 0 < x < 10^6: "0." and six digits without trailing zeros.
    char digits[6];
    // Filling from the right keeps leading zeros: 12500 becomes 012500, printed as 0.0125. As x is
    // above 0, some digit is non-zero and the trimming below stops.
    for (int k = 5; k >= 0; k--) {
      digits[k] = static_cast<char>('0' + x % 10);
      x /= 10;
    }
    int len = 6;
    while (digits[len - 1] == '0') len--;
    out->append("0.");
    out->append(digits, len);
  }
  out->push_back('\n');
}

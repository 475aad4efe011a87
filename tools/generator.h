// Deterministic synthetic data sets in the text format of the data files.
//
// Two kinds:
//  - colour: histograms of `dim` bins, non-negative, summing to 1. Each is a
//    noisy mixture of one or two of a few dozen sparse cluster prototypes
//    (cluster sizes skewed), with small spill into other bins, tiny bins cut
//    to 0, and about 1 in 100 an exact duplicate of its cluster's pure
//    colour. Values are held as integer millionths, so the text is exact.
//  - fft: `dim` integers in [0, 9999] (every Chebyshev distance below
//    10000), decaying spectra with a few peaks, again clustered.
//
// Object i depends only on (kind, dim, variant, i): a run with `first` F writes
// the same lines as lines F, F+1, ... of a longer run, so a query file can be
// drawn from the data's distribution without repeating its objects. Only
// IEEE arithmetic and sqrt are used (no libm transcendentals), so the output
// is the same on every conforming platform.
#ifndef TOOLS_GENERATOR_H_
#define TOOLS_GENERATOR_H_

#include <cstdint>
#include <string>
#include <vector>

enum class DataKind { kColour, kFft };

// Parses "colour" (or "color") and "fft"; false for anything else.
bool parse_data_kind(const std::string& text, DataKind* kind);

// Total of one colour histogram in integer units (millionths).
constexpr int32_t kColourUnits = 1000000;
// Largest value of an fft object.
constexpr int32_t kFftMax = 9999;

class DataGenerator {
 public:
  // REQUIRES: dim >= 1.
  DataGenerator(DataKind kind, int32_t dim, uint64_t variant);

  // Writes the `dim` integer values of object `index` to `values`: colour
  // units summing to kColourUnits, or fft values in [0, kFftMax].
  void generate(int64_t index, int32_t* values) const;

  // Appends the text line of one object (values separated by one blank,
  // ended by '\n'): colour units as decimal fractions ("0", "1", "0.0125"),
  // fft values as integers.
  void append_text(const int32_t* values, std::string* out) const;

  DataKind kind() const { return kind_; }
  int32_t dim() const { return dim_; }

 private:
  void generate_colour(uint64_t state, int32_t* values) const;
  void generate_fft(uint64_t state, int32_t* values) const;
  int32_t pick_cluster(double u) const;

  const DataKind kind_;
  const int32_t dim_;
  const uint64_t variant_;
  int32_t num_clusters_;
  std::vector<double> prototypes_;   // num_clusters_ x dim_
  std::vector<double> cluster_cdf_;  // cumulative cluster weights, last 1.0
  std::vector<int32_t> dominant_;    // largest bin of each colour prototype
};

#endif  // TOOLS_GENERATOR_H_

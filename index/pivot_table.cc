// The pivot table "ptable.txt".
//
// Counted layout, as the build writes it (standard stream formatting: ints
// in decimal, floats in general notation with 6 significant digits):
//   line 1:            num_piv
//   lines 2..num_piv+1: id ' ' dim ' ' then each coordinate followed by ' '
// Bare layout, prepared outside the system: id, dim and the dim coordinates
// of each pivot, any white space between tokens, no count line.
#include <cstdio>
#include <sstream>
#include <string>

#include "index/metric_index.h"
#include "storage/fatal.h"
#include "storage/text_scan.h"
#include "storage/text_stream.h"

namespace {

// The pivot count must fit the curve keys (n-bit masks in 32-bit words).
constexpr int32_t kMaxPivots = 31;

int32_t read_int(TextTokens& in, const std::string& path, const char* what) {
  int32_t v = 0;
  bool bad = false;
  if (!in.next_int32(v, bad)) {
    if (bad)
      fatal("MetricIndex::read_pivot_table - %s: %s \"%s\" is not a number\n",
            path.c_str(), what, in.shown_last().c_str());
    fatal("MetricIndex::read_pivot_table - %s: the table ends before %s\n",
          path.c_str(), what);
  }
  return v;
}

}  // namespace

std::string MetricIndex::table_path() const {
  return index_folder + "ptable.txt";
}

void MetricIndex::read_pivot_table(const std::string& folder,
                                   PivotTableLayout layout, float scale,
                                   bool echo_ids) {
  load_table(folder + "ptable.txt", layout, scale, echo_ids);
}

void MetricIndex::reload_pivots_from_table() {
  load_table(table_path(), PivotTableLayout::kCounted, 1.0f, false);
}

void MetricIndex::load_table(const std::string& path, PivotTableLayout layout,
                             float scale, bool echo_ids) {
  const std::string& sr1 = path;
  TextTokens in1;
  if (!in1.open(sr1, "MetricIndex::read_pivot_table"))
    fatal("MetricIndex::read_pivot_table - %s: cannot be opened\n", sr1.c_str());
  const bool counted = layout == PivotTableLayout::kCounted;
  if (counted) num_piv = read_int(in1, sr1, "the pivot count");
  if (num_piv < 1 || num_piv > kMaxPivots)
    fatal("MetricIndex::read_pivot_table - %s: pivot count %d is not between "
          "1 and 31\n",
          sr1.c_str(), num_piv);
  pivots = std::make_unique<Object[]>(num_piv);
  for (int32_t i = 0; i < num_piv; ++i) {
    Object& p = pivots[i];
    p.id = read_int(in1, sr1, "a pivot id");
    p.dim = read_int(in1, sr1, "a pivot dimension");
    if (p.dim != dim)
      fatal("MetricIndex::read_pivot_table - %s: pivot %d has dimension %d, "
            "not %d\n",
            sr1.c_str(), i, p.dim, dim);
    if (echo_ids) printf("%d\n", p.id);
    p.data.reset(new float[dim]);
    const float s = counted ? 1.0f : scale;
    for (int32_t j = 0; j < dim; ++j) {
      const TextTokens::Value v = in1.next_value(s, p.data[j]);
      if (v == TextTokens::Value::kOk) continue;
      if (v == TextTokens::Value::kEnd)
        fatal("MetricIndex::read_pivot_table - %s: the table ends inside pivot "
              "%d\n",
              sr1.c_str(), i);
      const std::string place = v == TextTokens::Value::kNotANumber
                                    ? std::string()
                                    : " of pivot " + std::to_string(i);
      fatal("MetricIndex::read_pivot_table - %s: coordinate \"%s\"%s %s\n",
            sr1.c_str(), in1.shown_last().c_str(), place.c_str(),
            TextTokens::fault(v, s).c_str());
    }
  }
}

void MetricIndex::write_pivot_table() const {
  const std::string st1 = table_path();
  TextOutput out;
  if (const int err = out.create(st1); err != 0)
    fatal_errno(err, "MetricIndex::write_pivot_table - could not create %s",
                st1.c_str());
  // The standard stream's formatting, in memory, then written whole.
  std::ostringstream out1;
  out1 << num_piv << "\n";
  for (int32_t i = 0; i < num_piv; ++i) {
    const Object& p = pivots[i];
    out1 << p.id << " " << p.dim << " ";
    for (int32_t j = 0; j < p.dim; ++j) out1 << p.data[j] << " ";
    out1 << "\n";
  }
  const std::string text = out1.str();
  fwrite(text.data(), 1, text.size(), out.file());
  if (const int err = out.finish(); err != 0)
    fatal_errno(err, "MetricIndex::write_pivot_table - could not write %s",
                st1.c_str());
}

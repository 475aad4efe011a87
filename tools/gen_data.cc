// gen_data KIND COUNT DIM VARIANT [FIRST]
//
// Writes COUNT objects of the synthetic data set KIND ("colour" or "fft")
// with DIM values each to standard output, one object per line, in the text
// format of the data and query files. The objects are numbers FIRST (default
// 0) to FIRST + COUNT - 1 of the set fixed by KIND, DIM and VARIANT.
#include <cstdio>
#include <string>
#include <vector>

#include "storage/utils.h"
#include "tools/generator.h"
#include "tools/tool_support.h"

namespace {

constexpr char kUsage[] =
    "usage: gen_data KIND COUNT DIM VARIANT [FIRST]\n"
    "  KIND colour|fft, COUNT >= 0, DIM >= 1, VARIANT and FIRST >= 0\n";

int usage() {
  fputs(kUsage, stdout);
  return 1;
}

int run(int argc, char** argv) {
  if (argc != 5 && argc != 6) return usage();
  DataKind kind;
  int64_t count, dim, first = 0;
  uint64_t variant;
  if (!parse_data_kind(argv[1], &kind) || !parse_int64(argv[2], &count) ||
      !parse_int64(argv[3], &dim) || !parse_uint64(argv[4], &variant) ||
      (argc == 6 && !parse_int64(argv[5], &first))) {
    return usage();
  }
  if (count < 0 || dim < 1 || dim > 100000 || first < 0) return usage();

  DataGenerator gen(kind, static_cast<int32_t>(dim), variant);
  std::vector<int32_t> values(dim);
  std::string out;
  out.reserve(1 << 21);
  bool ok = true;
  for (int64_t i = first; i < first + count && ok; i++) {
    gen.generate(i, values.data());
    gen.append_text(values.data(), &out);
    if (out.size() >= (1 << 20)) {
      ok = fwrite(out.data(), 1, out.size(), stdout) == out.size();
      out.clear();
    }
  }
  ok = ok && fwrite(out.data(), 1, out.size(), stdout) == out.size();
  if (!ok || fflush(stdout) != 0) {
    fputs("gen_data - cannot write the output\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return guarded_main("gen_data", argc, argv, run);
}

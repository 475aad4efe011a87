// knn_scan [OPTIONS] DATA QUERIES
//
// Brute-force k nearest neighbours of every query over every object of a
// data file, with the system's own objects and distance functions, so the
// distances are bit for bit those the index computes. It is the oracle of
// the tests and the baseline of the benchmark.
//
// Options (defaults are those of tessaly):
//   --dim D         values per object                              (16)
//   --scale S       each value is multiplied by S as a float product (1000)
//   --distance F    l5pow | l5mul | chebyshev                       (l5pow)
//   --k K           neighbours per query, K >= 1                    (10)
//   --n N           use the first N objects of DATA       (every object)
//   --queries Q     use the first Q objects of QUERIES    (every object)
// Without --n (--queries) the file must hold a whole number of objects;
// with it, at least N (Q) objects, the rest being ignored. For the
// stand-alone programs' query sets pass the data file as QUERIES with
// --queries 500.
//
// Output (standard output), one record a line, fields separated by blanks:
//   # objects N dim D scale S distance F k K queries Q
//   query I COUNT SECONDS          per query I from 0: COUNT = min(K, N)
//   ID DISTANCE                    COUNT lines, nearest first; equal
//                                  distances by ascending id
//   scan Q TOTAL_SECONDS SECONDS_PER_QUERY
// DISTANCE is printed with 17 significant digits ("%.17g"), so it reads
// back as the exact double; SECONDS is the wall time of that query's scan
// (distances and selection, not the file reading). Errors: a usage line or
// a message on standard output and exit code 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "storage/text_scan.h"
#include "object/object.h"
#include "storage/utils.h"
#include "tools/tool_support.h"

namespace {

constexpr char kUsage[] =
    "usage: knn_scan [--dim D] [--scale S] [--distance l5pow|l5mul|chebyshev]"
    " [--k K] [--n N] [--queries Q] DATA QUERIES\n";

struct Options {
  int64_t dim = 16;
  float scale = 1000.0f;
  std::string distance = "l5pow";
  int64_t k = 10;
  int64_t n = -1;
  int64_t queries = -1;
  std::string data_path;
  std::string query_path;
};

bool parse_options(int argc, char** argv, Options* o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      positional.push_back(a);
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    bool ok = false;
    if (a == "--dim") ok = parse_int64(v, &o->dim) && o->dim >= 1;
    else if (a == "--scale") ok = parse_float(v, o->scale);
    else if (a == "--distance") {
      o->distance = v;
      ok = v == "l5pow" || v == "l5mul" || v == "chebyshev";
    } else if (a == "--k") ok = parse_int64(v, &o->k) && o->k >= 1;
    else if (a == "--n") ok = parse_int64(v, &o->n) && o->n >= 0;
    else if (a == "--queries") ok = parse_int64(v, &o->queries) && o->queries >= 0;
    if (!ok) return false;
  }
  if (positional.size() != 2) return false;
  o->data_path = positional[0];
  o->query_path = positional[1];
  return true;
}

// The first `want` objects (all, when `want` < 0) of the file at `path`,
// with ids 0, 1, ... and each value times `scale`.
std::vector<Object> load_objects(const std::string& path, int32_t dim,
                                 float scale, int64_t want) {
  std::vector<float> values = read_values("knn_scan", path);
  int64_t whole = static_cast<int64_t>(values.size()) / dim;
  if (want < 0 && whole * dim != static_cast<int64_t>(values.size())) {
    printf("knn_scan - %s holds %zu values, not a multiple of %d\n",
           path.c_str(), values.size(), dim);
    exit(1);
  }
  if (want > whole) {
    printf("knn_scan - %s holds %lld objects of %d values, %lld needed\n",
           path.c_str(), static_cast<long long>(whole), dim,
           static_cast<long long>(want));
    exit(1);
  }
  int64_t count = want < 0 ? whole : want;
  std::vector<Object> objects(count);
  for (int64_t i = 0; i < count; i++) {
    Object& o = objects[i];
    o.id = static_cast<int32_t>(i);
    o.dim = dim;
    o.data = std::make_shared<float[]>(dim);
    for (int32_t j = 0; j < dim; j++) o.data[j] = values[i * dim + j] * scale;
  }
  return objects;
}

int run(int argc, char** argv) {
  Options opt;
  if (!parse_options(argc, argv, &opt) || opt.dim > 100000) {
    fputs(kUsage, stdout);
    return 1;
  }
  const int32_t dim = static_cast<int32_t>(opt.dim);
  std::vector<Object> data = load_objects(opt.data_path, dim, opt.scale, opt.n);
  std::vector<Object> queries =
      load_objects(opt.query_path, dim, opt.scale, opt.queries);

  double (Object::*dist)(const Object&) const = &Object::l5_pow_distance;
  if (opt.distance == "l5mul") dist = &Object::l5_mul_distance;
  if (opt.distance == "chebyshev") dist = &Object::chebyshev_distance;

  printf("# objects %zu dim %d scale %g distance %s k %lld queries %zu\n",
         data.size(), dim, opt.scale, opt.distance.c_str(),
         static_cast<long long>(opt.k), queries.size());
  const size_t count = std::min(static_cast<size_t>(opt.k), data.size());
  std::vector<std::pair<double, int32_t>> all(data.size());
  double total = 0.0;
  for (size_t q = 0; q < queries.size(); q++) {
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < data.size(); i++) {
      all[i] = {(queries[q].*dist)(data[i]), data[i].id};
    }
    std::partial_sort(all.begin(), all.begin() + count, all.end());
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    total += took.count();
    printf("query %zu %zu %.9g\n", q, count, took.count());
    for (size_t r = 0; r < count; r++) {
      printf("%d %.17g\n", all[r].second, all[r].first);
    }
  }
  printf("scan %zu %.9g %.9g\n", queries.size(), total,
         queries.empty() ? 0.0 : total / queries.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return guarded_main("knn_scan", argc, argv, run);
}

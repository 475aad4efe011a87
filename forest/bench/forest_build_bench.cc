// The forest's bulk build, tree by tree: 100,000 clustered points of 16
// coordinates (B = 1024, ratio 2, all trees). Prints the parameters and,
// per tree, the times of hashing, sorting and bulk loading, taken from
// the moments the build prints its phase lines.
//
// Usage: forest_build_bench FOLDER
// Writes FOLDER/points.txt and builds FOLDER/forest (which must not exist).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "forest/bench/clustered_points.h"
#include "forest/quorin.h"

namespace {

namespace cp = clustered_points;
using Clock = std::chrono::steady_clock;

// A line of standard output and when it arrived.
struct Line {
  Clock::time_point at;
  std::string text;
};

// Sends standard output through a pipe whose reader notes the arrival of
// every line; the build prints each line at once (line buffering).
class LineClock {
 public:
  LineClock() {
    fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return;
    saved_ = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    reader_ = std::thread([this, in = fds[0]] {
      std::string text;
      char c;
      while (read(in, &c, 1) == 1) {
        if (c != '\n') {
          text += c;
          continue;
        }
        lines_.push_back({Clock::now(), text});
        text.clear();
      }
      close(in);
    });
  }
  // Restores standard output; returns the lines.
  std::vector<Line> stop() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    reader_.join();
    return lines_;
  }

 private:
  int saved_ = -1;
  std::thread reader_;
  std::vector<Line> lines_;
};

double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    printf("usage: forest_build_bench FOLDER\n");
    return 1;
  }
  const std::string folder = std::string(argv[1]) + "/";
  const std::string points = folder + "points.txt";
  const std::string forest_folder = folder + "forest/";
  std::filesystem::create_directories(forest_folder);
  if (!cp::write_point_file(points, cp::kStored)) {
    printf("cannot write %s\n", points.c_str());
    return 1;
  }
  Quorin q;
  q.quiet = 5;
  q.init(cp::kRange, cp::kDim, cp::kStored, 1024, 0, 2);
  LineClock clock;
  const Clock::time_point start = Clock::now();
  const bool failed = q.build_by_bulkload(points, forest_folder);
  const Clock::time_point end = Clock::now();
  std::vector<Line> lines = clock.stop();
  if (failed) {
    for (const Line& l : lines) printf("%s\n", l.text.c_str());
    return 1;
  }

  // Per tree: "Tree", "Computing hash values...", "Sorting...",
  // "Bulkloading..."; a bulk load ends where the next tree starts.
  printf("bulk build of %lld points, d %d, B 1024, ratio 2: l %d, m %d, u %d, "
         "keywords %d\n",
         static_cast<long long>(cp::kStored), cp::kDim, q.l, q.m, q.u, q.keywords);
  printf("%6s %10s %10s %10s %12s\n", "tree", "hash ms", "sort ms", "load ms",
         "load<=h+s");
  double hash_total = 0, sort_total = 0, load_total = 0;
  int met = 0, trees = 0;
  for (size_t i = 0; i + 3 < lines.size(); i += 4) {
    const Clock::time_point next = i + 4 < lines.size() ? lines[i + 4].at : end;
    const double hash = ms(lines[i + 1].at, lines[i + 2].at);
    const double sort = ms(lines[i + 2].at, lines[i + 3].at);
    const double load = ms(lines[i + 3].at, next);
    const bool ok = load <= hash + sort;
    printf("%6d %10.1f %10.1f %10.1f %12s\n", trees + 1, hash, sort, load,
           ok ? "ok" : "MISSED");
    hash_total += hash;
    sort_total += sort;
    load_total += load;
    met += ok;
    trees++;
  }
  uintmax_t bytes = 0;
  for (int i = 0; i < q.l; i++)
    bytes += std::filesystem::file_size(forest_folder + std::to_string(i) + ".quorin");
  printf("%6s %10.1f %10.1f %10.1f   (met in %d of %d trees)\n", "total",
         hash_total, sort_total, load_total, met, trees);
  printf("whole build %.1f s (reading the points included), tree files %.1f MB\n",
         ms(start, end) / 1000, bytes / 1e6);
  printf("target: a tree's bulk load takes no longer than its hashing and sorting "
         "together: %s\n",
         met == trees ? "met" : "MISSED");
  return 0;
}

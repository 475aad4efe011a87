#include "tests/programs/program_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "btree/b_tree.h"
#include "index/open_index.h"
#include "object/raf.h"
#include "storage/block_file.h"
#include "tests/process.h"

namespace fs = std::filesystem;

WorkDir::WorkDir() {
  std::string tmpl = testing::TempDir() + "programs_XXXXXX";
  char* made = mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  path_ = tmpl;
  for (const char* sub : {"index", "data", "results"})
    fs::create_directories(path_ + "/" + sub);
}

WorkDir::~WorkDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string tail(const std::string& out) {
  return out.size() <= 1500 ? out : out.substr(out.size() - 1500);
}

std::string binary(const std::string& rel) {
  const char* root = getenv("TESSALY_BIN_DIR");
  EXPECT_NE(root, nullptr) << "TESSALY_BIN_DIR is not set";
  return std::string(root == nullptr ? "." : root) + "/" + rel;
}

std::string program_command(const WorkDir& dir, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::string& wrap) {
  // The && keeps the program from starting in the wrong folder when cd fails. wrap goes in
  // unquoted so that it can hold several shell words, and it must bring its own trailing space.
  std::string cmd = "cd ";
  cmd += shell_quoted(dir.path());
  cmd += " && ";
  cmd += wrap;
  cmd += shell_quoted(binary("programs/" + program));
  for (const std::string& a : args) {
    cmd += ' ';
    cmd += shell_quoted(a);
  }
  return cmd;
}

ProgramRun run_program(const WorkDir& dir, const std::string& program,
                       const std::vector<std::string>& args) {
  const ProcessRun r = run_command(program_command(dir, program, args));
  return {r.exit_code, r.out};
}

void generate(const WorkDir& dir, const std::string& file,
              const std::string& kind, int64_t count, int32_t dim,
              int32_t variant) {
  const std::string cmd = shell_quoted(binary("tools/gen_data")) + " " + kind +
                          " " + std::to_string(count) + " " +
                          std::to_string(dim) + " " + std::to_string(variant) +
                          " > " +
                          shell_quoted(dir.file("data/" + file));
  // The shell opens the redirected file before gen_data starts, so a failed run still leaves a
  // file behind.
  ASSERT_EQ(run_command(cmd).exit_code, 0) << cmd;
}

std::string stream_text(double v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

NeighbourLists parse_result_blocks(const std::string& out) {
  static const std::string kOpen =
      "***********************result*********************";
  static const std::string kClose(50, '*');
  NeighbourLists lists;
  std::istringstream in(out);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // A marker counts only where it can open or close a block; a second opening line inside a
    // block is read as a result and fails the check below.
    if (!inside && line == kOpen) {
      inside = true;
      lists.emplace_back();
    } else if (inside && line == kClose) {
      inside = false;
    } else if (inside) {
      std::istringstream ls(line);
      Neighbour n;
      ls >> n.id >> n.dist_text;
      std::string rest;
      // Both fields must have been read and a third must be absent: "7 0.5" passes, while "7" and
      // "7 0.5 x" fail. The entry is added even then, so the later ones keep their positions.
      EXPECT_TRUE(ls && !(ls >> rest)) << "result line \"" << line << "\"";
      n.dist = std::strtod(n.dist_text.c_str(), nullptr);
      lists.back().push_back(n);
    }
  }
  EXPECT_FALSE(inside) << "an unterminated result block";
  return lists;
}

NeighbourLists run_scan(const WorkDir& dir, const std::string& file,
                        int32_t dim, const std::string& scale,
                        const std::string& distance, int32_t k,
                        int32_t queries) {
  const std::string data = shell_quoted(dir.file("data/" + file));
  // The same file is given twice, once as the objects and once as the queries, so query i is also
  // object i, which expect_exact_neighbours relies on.
  const std::string cmd = shell_quoted(binary("tools/knn_scan")) + " --dim " +
                          std::to_string(dim) + " --scale " + scale +
                          " --distance " + distance + " --k " +
                          std::to_string(k) + " --queries " +
                          std::to_string(queries) + " " + data + " " + data;
  const ProcessRun r = run_command(cmd);
  EXPECT_EQ(r.exit_code, 0) << cmd;
  NeighbourLists lists;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string first;
    ls >> first;
    if (first == "query") {
      lists.emplace_back();
    } else if (first != "#" && first != "scan" && !lists.empty()) {
      Neighbour n;
      n.id = std::stoi(first);
      ls >> n.dist_text;
      n.dist = std::strtod(n.dist_text.c_str(), nullptr);
      lists.back().push_back(n);
    }
  }
  EXPECT_EQ(lists.size(), static_cast<size_t>(queries));
  return lists;
}

std::vector<Object> make_objects(const std::vector<float>& values,
                                 int32_t dim) {
  // The division drops an incomplete tail: 7 values with dim 3 make 2 objects. dim must not be
  // zero.
  std::vector<Object> objects(values.size() / dim);
  for (size_t i = 0; i < objects.size(); ++i) {
    Object& o = objects[i];
    o.id = static_cast<int32_t>(i);
    o.dim = dim;
    o.data.reset(new float[dim]);
    std::copy_n(values.begin() + i * dim, dim, o.data.get());
  }
  return objects;
}

void expect_exact_neighbours(const NeighbourLists& got,
                             const NeighbourLists& scan, size_t k,
                             const std::vector<Object>& objects,
                             DistanceFunction f) {
  ASSERT_EQ(got.size(), scan.size());
  int failures = 0;
  for (size_t q = 0; q < got.size() && failures < 5; ++q) {
    ASSERT_GE(scan[q].size(), k);
    if (got[q].size() != k) {
      ADD_FAILURE() << "query " << q << ": " << got[q].size() << " neighbours, "
                    << k << " wanted";
      ++failures;
      continue;
    }
    for (size_t j = 0; j < k; ++j) {
      const Neighbour& n = got[q][j];
      // Distances are compared as text, rounded to the same six digits: 0.12345678 becomes
      // 0.123457. Ids are not matched with the scan's, since neighbours at equal distance may come
      // in either order; measuring objects[n.id] again shows instead that the id fits its
      // distance.
      const std::string want = stream_text(scan[q][j].dist);
      const std::string real =
          stream_text(objects[q].distance(objects.at(n.id), f));
      if (n.dist_text != want || n.dist_text != real) {
        ADD_FAILURE() << "query " << q << " neighbour " << j << ": id " << n.id
                      << " printed at " << n.dist_text << ", really at " << real
                      << "; the scan's neighbour " << j << " is at " << want;
        ++failures;
      }
    }
  }
}

PivotTable read_counted_table(const std::string& path, int32_t dim) {
  PivotTable t;
  std::ifstream in(path);
  in >> t.count;
  for (int32_t i = 0; i < t.count && in; ++i) {
    Object p;
    int32_t d = 0;
    in >> p.id >> d;
    EXPECT_EQ(d, dim);
    p.dim = dim;
    p.data.reset(new float[dim]);
    for (int32_t j = 0; j < dim; ++j) in >> p.data[j];
    t.pivots.push_back(p);
  }
  // This looks at failure, not at end of file, so a last value with no line end after it still
  // passes.
  EXPECT_TRUE(in) << path;
  std::string rest;
  EXPECT_FALSE(in >> rest) << path << " holds more than " << t.count
                           << " pivots";
  return t;
}

void expect_keys_from_pivots(const std::string& bulkload,
                             const std::vector<Object>& objects,
                             const std::vector<Object>& pivots,
                             double cell_width, int32_t bits, size_t step,
                             DistanceFunction f) {
  IndexSettings s;
  s.distance = f;
  s.num_piv = static_cast<int32_t>(pivots.size());
  s.cell_width = cell_width;
  s.bits = bits;
  MetricIndex index(s);
  index.pivots = std::make_unique<Object[]>(pivots.size());
  for (size_t i = 0; i < pivots.size(); ++i) index.pivots[i] = pivots[i];
  const int32_t ks = index.keysize();

  std::vector<std::vector<uint32_t>> keys(objects.size());
  std::ifstream in(bulkload);
  size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    std::istringstream ls(line);
    size_t id = 0;
    ls >> id;
    ASSERT_LT(id, objects.size()) << line;
    ASSERT_TRUE(keys[id].empty()) << "object " << id << " listed twice";
    for (uint32_t w; ls >> w;) keys[id].push_back(w);
    ASSERT_EQ(keys[id].size(), static_cast<size_t>(ks)) << line;
  }
  ASSERT_EQ(lines, objects.size());
  for (size_t id = 0; id < objects.size(); id += step) {
    Object o(objects[id]);
    index.object_key_hilbert(o);
    const std::vector<uint32_t> want(o.key.get(), o.key.get() + ks);
    ASSERT_EQ(keys[id], want) << "key of object " << id;
  }
}

OpenedIndex::OpenedIndex(const WorkDir& dir, PivotTableLayout layout,
                         int32_t num_piv, float scale, int32_t dim,
                         int32_t cache_blocks, double cell_width, int32_t bits,
                         DistanceFunction f)
    : cache(cache_blocks, kBlockLength),
      index(IndexSettings{.distance = f,
                          .dim = dim,
                          .num_piv = num_piv,
                          .cell_width = cell_width,
                          .bits = bits,
                          .cell_bound = kCellBound,
                          .folder = dir.file("index/"),
                          .table_folder = "",
                          .table_layout = layout,
                          .table_scale = scale}) {
  open_index(index, &cache, OpenOptions{});
}

// The tree is closed in the body, while index and cache still exist. cache is declared before
// index and so is destroyed after it, which keeps the index's pointer to it valid.
OpenedIndex::~OpenedIndex() { index.tree->close(); }

QueryTotals replay_queries(OpenedIndex& opened,
                           const std::vector<Object>& queries, uint32_t k) {
  QueryTotals t;
  testing::internal::CaptureStdout();
  for (const Object& q : queries) {
    // Each query starts from an empty cache and zeroed counters, so none profits from blocks that
    // an earlier one loaded. The totals are sums; an average needs dividing by queries.size().
    block_reads = 0;
    opened.cache.clear();
    distcmp = 0;
    t.radius += opened.index.knn_deferred(q, k);
    t.reads += block_reads;
    t.page_faults += opened.cache.page_faults;
    t.distcmp += distcmp;
  }
  t.out = testing::internal::GetCapturedStdout();
  return t;
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "btree/node_view.h"
#include "forest/quorin.h"
#include "forest/quorin_tree.h"
#include "storage/text_scan.h"
#include "storage/text_stream.h"
#include "storage/utils.h"

// Point file (text): per point "%d" id, then d times " %d"; white space of
// any kind separates values and points.

namespace {

// Opens the point file once for a build, as a regular file: a named pipe
// would be read by one open and found empty by the next. False, after
// "<what> <path>: <reason>.\n", when it cannot be opened.
bool open_points(TextStream& in, const std::string& path, const char* what,
                 const char* who) {
  if (in.open(path, who)) return true;
  printf("%s %s: %s.\n", what, path.c_str(),
         open_fault_reason(in.opened()).c_str());
  return false;
}

// Answers the memory question with one line of standard input: yes only
// when it starts with 'y' or 'Y'; the end of the input is no.
bool answered_yes() {
  // The rest of the line is consumed too, so a later read starts on fresh input: for "yes" the 'y'
  // decides and "es" is discarded. An empty line counts as no.
  int first = getchar();
  if (first == EOF) return false;
  for (int c = first; c != '\n' && c != EOF;) c = getchar();
  return first == 'y' || first == 'Y';
}

// A tree made by a build, closed and deleted at the end of its scope.
struct BuildTree {
  Quorintree* tree = new Quorintree();
  BuildTree() = default;
  BuildTree(const BuildTree&) = delete;
  BuildTree& operator=(const BuildTree&) = delete;
  // Runs on early returns as well. As the object is declared inside the loop over trees, each tree
  // is closed before the next one is created.
  ~BuildTree() {
    tree->close();
    delete tree;
  }
};

}  // namespace

// Lexicographic order with word 0 most significant, in the three-way form of a qsort comparator.
// Words compare as signed values, so 0xFFFFFFFF (-1) sorts before 0. Both items must have the same
// number of keywords, since only x's count is used.
int compare_z(const void* a, const void* b) {
  const Quorinitem* x = static_cast<const Quorinitem*>(a);
  const Quorinitem* y = static_cast<const Quorinitem*>(b);
  for (int i = 0; i < x->keywords; i++) {
    const int32_t p = static_cast<int32_t>(x->z[i]);
    const int32_t q = static_cast<int32_t>(y->z[i]);
    if (p < q) return -1;
    if (p > q) return 1;
  }
  return 0;
}

namespace {

// One point line: the id and d coordinates, the line ending after them.
IntLineScanner::Result scan_point(IntLineScanner& in, int d, int32_t* id,
                                  int32_t* coordinates) {
  // The first result other than kOk ends the scan and is passed on unchanged, so the caller can
  // tell an unreadable value from a wrong count. On failure the outputs may be partly filled.
  in.begin();
  IntLineScanner::Result r = in.next(id);
  for (int k = 0; k < d && r == IntLineScanner::Result::kOk; k++)
    r = in.next(&coordinates[k]);
  if (r == IntLineScanner::Result::kOk) r = in.finish();
  return r;
}

}  // namespace

// Quiet counterpart of read_point_of: it reports failure only through its result. After a success
// the file stands at the next point or at the end.
bool Quorin::read_point(FILE* fp, int32_t* id, int32_t* coordinates) {
  IntLineScanner in(fp);
  if (scan_point(in, d, id, coordinates) != IntLineScanner::Result::kOk)
    return true;
  skip_space_to_end(fp);
  return false;
}

bool Quorin::read_point_of(FILE* fp, const char* where, int64_t number,
                           int32_t* id, int32_t* coordinates) {
  IntLineScanner in(fp);
  const IntLineScanner::Result r = scan_point(in, d, id, coordinates);
  if (r == IntLineScanner::Result::kOk) {
    skip_space_to_end(fp);
    return false;
  }
  if (r == IntLineScanner::Result::kBad) {
    printf("%s - point %lld of %s cannot be read\n", where,
           static_cast<long long>(number), dataset_path.c_str());
  } else {
    // Each point is one line: a short or long line is named by its number.
    printf("%s - line %lld of %s holds %d values, not %d (an id and %d "
           "coordinates)\n",
           where, static_cast<long long>(in.line_number()),
           dataset_path.c_str(), in.words(), d + 1, d);
  }
  return true;
}

bool Quorin::set_up_build(const std::string& path, const std::string& folder) {
  // An empty folder would become the file system's root.
  if (folder.empty()) {
    printf("Quorin::build - no folder given\n");
    return true;
  }
  dataset_path = path;
  dataset_name = get_file_name(path);
  forest_folder = folder;
  // File names are appended directly, so "out" must become "out/" to give "out/para".
  if (forest_folder.back() != '/') forest_folder += '/';
  // Fails when a parameter file is already there, which keeps a build from overwriting an existing
  // forest.
  return write_para(forest_folder + "para");
}

bool Quorin::insert_point(int i, int32_t id, const int32_t* coordinates) {
  std::vector<float> h(m);
  std::vector<uint32_t> z(keywords);
  get_hash_values(i, coordinates, h.data());
  // The key is computed before the entry is made, so a failure here leaves nothing to release.
  if (getZ(h.data(), z.data())) return true;
  Quorintree* tree = forest[i];
  Quorinentry* e = static_cast<Quorinentry*>(tree->new_one_entry());
  e->init(tree, 0);
  e->son = e->leafson = id;
  memcpy(e->key, z.data(), sizeof(uint32_t) * keywords);
  memcpy(e->point, coordinates, sizeof(int32_t) * d);
  tree->insert(e);
  return false;
}

bool Quorin::build_by_insertion(const std::string& path,
                                const std::string& folder) {
  TextStream points;
  if (!open_points(points, path, "Could not open the source file",
                   "Quorin::build_by_insertion"))
    return true;
  // The trees' entries above the leaves are plain ones.
  const int inner = NodeFormat::plain(4 * B, keywords).capacity(1);
  if (inner < B_Tree::kLeastUpdatableCapacity) {
    printf("Quorin::build_by_insertion - pages of %d words hold %d entries "
           "above the leaves; insertion needs %d or more\n",
           B, inner, B_Tree::kLeastUpdatableCapacity);
    return true;
  }
  FILE* fp = points.file();
  close_forest();
  if (set_up_build(path, folder)) return true;
  std::vector<int32_t> point(d);
  forest = new Quorintree*[l]();
  forest_size_ = l;
  std::string fname;
  for (int j = 0; j < l; j++) {
    if (quiet <= 9) printf("Tree %d (out of %d)\n", j + 1, l);
    forest[j] = new Quorintree();
    tree_file_name(j, fname);
    if (forest[j]->init(fname, 4 * B, d, keywords)) {
      close_forest();
      return true;
    }
    // Every tree reads the file from its start.
    rewind(fp);
    // Stops the build: the trees so far are closed.
    auto give_up = [&]() {
      close_forest();
      return true;
    };
    int32_t i = 0;
    bool at_end = skip_space_to_end(fp);
    while (!at_end && i < n) {
      int32_t son;
      if (read_point_of(fp, "Quorin::build_by_insertion", int64_t{i} + 1, &son,
                        point.data()))
        return give_up();
      if (son <= 0) {
        printf("Sorry no negative id please.\n");
        return give_up();
      }
      insert_point(j, son, point.data());
      i++;
      if (i % 1000 == 0 && quiet <= 8)
        printf("\tInserted %d (%d%%)\n", i,
               static_cast<int>(int64_t{i} * 100 / n));
      at_end = skip_space_to_end(fp);
    }
    if (i == n && !at_end) {
      printf("The dataset is larger than you said. Giving up...\n");
      return give_up();
    }
  }
  close_forest();
  return false;
}

bool Quorin::build_by_bulkload(const std::string& path,
                               const std::string& folder) {
  const int64_t bytes = int64_t{n} * 4 * (int64_t{d} + 1) +
                        (4 * int64_t{keywords} + 12) * n;
  if (bytes > 100000000) {
    printf("I am going to need around %lld mega bytes ram.\n",
           static_cast<long long>(bytes / 1000000));
    printf("Can you afford it (y/n)?\n");
    fflush(stdout);
    if (!answered_yes()) return true;
  }
  TextStream points;
  if (!open_points(points, path, "Could not open the data file",
                   "Quorin::build_by_bulkload"))
    return true;
  FILE* fp = points.file();
  close_forest();
  if (set_up_build(path, folder)) return true;
  const int64_t stride = int64_t{d} + 1;
  std::unique_ptr<int32_t[]> table(new (std::nothrow) int32_t[stride * n]);
  std::unique_ptr<uint32_t[]> keys(
      new (std::nothrow) uint32_t[int64_t{keywords} * n]);
  std::unique_ptr<Quorinitem[]> items(new (std::nothrow) Quorinitem[n]);
  if (table == nullptr || keys == nullptr || items == nullptr) {
    printf("Quorin::build_by_bulkload - no memory for %d points\n", n);
    return true;
  }
  int32_t i = 0;
  bool at_end = skip_space_to_end(fp);
  while (!at_end && i < n) {
    int32_t* row = &table[stride * i];
    if (read_point_of(fp, "Quorin::build_by_bulkload", int64_t{i} + 1, row,
                      row + 1)) {
      points.close();
      return true;
    }
    // A negative id would pass for an empty result slot (id -1).
    if (row[0] < 0) {
      printf("Sorry no negative id please.\n");
      points.close();
      return true;
    }
    i++;
    at_end = skip_space_to_end(fp);
  }
  points.close();
  if (i != n) {
    printf("Dataset smaller than you said.\n");
    return true;
  }
  if (!at_end) {
    printf("Dataset bigger than you said. \n");
    return true;
  }
  for (int32_t k = 0; k < n; k++)
    items[k] = Quorinitem{table.get(), k, keywords, &keys[int64_t{keywords} * k]};
  std::vector<float> h(m);
  std::string fname;
  for (int j = 0; j < l; j++) {
    // The previous tree's sort moved the items; each keeps its key buffer.
    for (int32_t k = 0; k < n; k++) items[k].index = k;
    if (quiet <= 9) printf("Tree %d (out of %d)\n", j + 1, l);
    if (quiet <= 5) printf("\tComputing hash values...\n");
    for (int32_t k = 0; k < n; k++) {
      get_hash_values(j, &table[stride * k + 1], h.data());
      if (getZ(h.data(), items[k].z)) return true;
    }
    if (quiet <= 5) printf("\tSorting...\n");
    // Equal keys in id order: the tree holds its entries in key, then id
    // order.
    std::sort(items.get(), items.get() + n,
              [&](const Quorinitem& x, const Quorinitem& y) {
                const int c = compare_z(&x, &y);
                if (c != 0) return c < 0;
                return table[stride * x.index] < table[stride * y.index];
              });
    if (quiet <= 5) printf("\tBulkloading...\n");
    tree_file_name(j, fname);
    BuildTree built;
    if (built.tree->init(fname, 4 * B, d, keywords)) return true;
    void* cursor = items.get();
    built.tree->items_end = items.get() + n;
    if (built.tree->bulkload_from_memory(cursor, n) != 0) return true;
  }
  return false;
}

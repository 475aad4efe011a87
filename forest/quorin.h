// The hashing forest: l B+-trees over Z keys of hashed points.
#ifndef FOREST_QUORIN_H_
#define FOREST_QUORIN_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class Quorinentry;
class Quorintree;
struct Quorincandidate;

// Points have `d` integer coordinates within +-`t`. Tree i hashes a point
// with its `m` functions h_ij(p) = a_ij . p + b_ij (a_ij Gaussian, b_ij
// uniform), cuts the hash values into grid coordinates of `u` bits with
// bucket width `w` and interleaves those bit by bit into the point's Z key:
// `keywords` words of 31 bits each (bit 31 is always 0, so the words order
// alike as signed and as unsigned numbers), the top bit of coordinate 0 in
// bit 30 of word 0, unused low bits of the last word 0.
//
// A forest lives in one folder: the parameter file "para" and tree i in
// `forest_folder` + decimal i + ".quorin" (see quorin_tree.h).
//
// Lifecycle: construct; init (parameters and hash functions) and one build,
// which writes the folder and leaves no tree open; or restore, which reads
// the parameter file and opens every tree for the queries. Operations that
// can fail print a message and return true (the scans return -1).
class Quorin {
 public:
  // Largest absolute coordinate value.
  int32_t t = -1;
  // Coordinates per point.
  int32_t d = -1;
  // Number of points.
  int32_t n = -1;
  // Page size in 4-byte words; the trees use blocks of 4 * B bytes.
  int32_t B = -1;
  // Approximation ratio, 1 or more.
  int32_t ratio = -1;
  // Message level: a progress or parameter line prints only when quiet is
  // at or below its threshold (9, 8 or 5).
  int32_t quiet = 0;
  // The point file of the build, and its part after the last '/'.
  std::string dataset_path;
  std::string dataset_name;
  // Folder of the parameter file and the trees, ending in a separator.
  std::string forest_folder;
  // ceil(log2 d + log2 t).
  int32_t f = -1;
  // Words of a Z key: ceil(u * m / 31).
  int32_t keywords = -1;
  // Trees.
  int32_t l = -1;
  // Hash functions per tree.
  int32_t m = -1;
  // Bits of one grid coordinate, at most 30.
  int32_t u = -1;
  // l * m * d coefficients; function (i, j) owns the d values from index
  // d * (j + i * m). Null until init or read_para.
  std::unique_ptr<float[]> a;
  // l * m offsets; function (i, j) owns index j + i * m.
  std::unique_ptr<float[]> b;
  // 2^u * w, the width of the hash range the grid covers.
  float U = -1.0f;
  // Bucket width, 4.
  float w = -1.0f;
  // The l open trees (owned, each with its file open), or null when none is
  // open.
  Quorintree** forest = nullptr;

  Quorin() = default;
  Quorin(const Quorin&) = delete;
  Quorin& operator=(const Quorin&) = delete;
  // Closes and deletes the open trees.
  virtual ~Quorin();

  // Writes into *W a scan window 2^(j + 1), j the first Z level whose pair
  // total over all trees exceeds 2 * B * n * l. Returns the nodes read, or
  // -1 (with a message) when the forest is not full, the budget overflows
  // or no forest is open (restore opens it).
  virtual int estimate_window(int64_t* W);
  // Reads one line of a point file: "%d" id, then d times " %d" within the
  // line, then white space up to the next point (IntLineScanner of
  // storage/text_scan.h). True when the id or a coordinate cannot be read
  // or the line holds fewer or more than d + 1 values.
  virtual bool read_point(FILE* fp, int32_t* id, int32_t* coordinates);
  // Draws a (Gaussian) and then b (uniform by digits), in index order, and
  // rounds both to what the parameter file keeps, so that a forest read
  // back hashes as its build did.
  virtual void init_hash_functions();
  // `forest_folder` followed by the decimal digits of i (no suffix).
  virtual void tree_file_name(int i, std::string& name);
  // The m hash values of `point` in tree i: h[j] for j < m.
  virtual void get_hash_values(int i, const int32_t* point, float* h);
  // The d coefficients of function j of tree i (a pointer into a) and its
  // offset.
  virtual void get_hash_function(int i, int j, float** coefficients,
                                 float* offset);
  // Function j of tree i applied to `point` (d coordinates).
  virtual float get_hash_value(int i, int j, const int32_t* point);
  // u minus the number of whole levels (m bits each) two Z keys share from
  // their start: 0 for equal keys, u when the first level differs.
  virtual int llcp_level(const uint32_t* z1, const uint32_t* z2);
  // Hash functions per tree for n points of d coordinates on pages of B
  // words: ceil(ln(n * d / B) / ln(1 / p(ratio))).
  virtual int get_m(int ratio, float w, int n, int B, int d);
  // ln(1 / p(1)) / ln(1 / p(ratio)).
  virtual double get_rho(int ratio, float w);
  // 4 * x + 8.
  virtual int entry_size(int x);
  // Bits per grid coordinate that the drawn hash functions need.
  virtual int get_u();
  // Turns the m hash values `h` into the Z key z (keywords words). True,
  // with "Illegal coordinate in the hash space found.\n" printed and z
  // incomplete, when a value falls outside the grid.
  virtual bool getZ(const float* h, uint32_t* z);
  // Inserts the point into open tree i under its Z key. True (nothing
  // inserted) when the key cannot be formed.
  virtual bool insert_point(int i, int32_t id, const int32_t* coordinates);
  // Reads the parameter file at `path` and derives the other parameters
  // and the hash functions. True, with a message, when the file cannot be
  // opened or is not a regular file ("Could not open <path>: <reason>.\n")
  // or any value in it is missing, malformed or out of range; the forest is
  // then left without parameters. Open trees are closed first.
  virtual bool read_para(const std::string& path);
  // Fills candidate c from leaf entry e (its point and id); `z` is the
  // query's Z key in c's tree.
  virtual void set_candidate(Quorincandidate* c, Quorinentry* e,
                             const uint32_t* z);
  // Offers c to the sorted result list of k slots, where an empty slot
  // (id -1) counts as farther than any point; returns the k-th slot's
  // squared distance (the marker 10000 while that slot is empty).
  virtual float update_result(Quorincandidate* results,
                              Quorincandidate* c, int k);
  // Writes the parameter file at `path`. True, with a message, when
  // something is at the path already ("Forest exists. "; looked at, never
  // opened), or it cannot be created or written (the messages give the
  // reason).
  virtual bool write_para(const std::string& path);
  // Builds the forest from the point file at `path` into `folder`, one tree
  // at a time, inserting point by point; the file is opened once, as a
  // regular file, and read from its start for every tree. True, with a
  // message, on failure ("Could not open the source file <path>:
  // <reason>.\n" for a point file that cannot be opened or is not a
  // regular file); no tree is open afterwards either way. A read of the
  // point file that fails ends the program with "Quorin::build_by_insertion
  // - could not read <path>: <reason>\n".
  virtual bool build_by_insertion(const std::string& path,
                                  const std::string& folder);
  // The same with all points in memory: per tree their Z keys are computed
  // and sorted and the tree is bulk-loaded. A memory estimate above
  // 100,000,000 bytes asks on standard output and reads a y/n line from
  // standard input first. The point file is opened once, as the insertion
  // build opens it ("Could not open the data file <path>: <reason>.\n").
  virtual bool build_by_bulkload(const std::string& path,
                                 const std::string& folder);
  // The k closest pairs (squared distances in dist, ascending; ids in
  // pairs, smaller first) among entries within a window of the leaf order
  // whose keys share levels up to log2 W. Returns the nodes read, or -1
  // (with a message) on a bad argument, as estimate_window, or when no
  // forest is open.
  virtual int closest_pairs_window(int64_t W, int k, float* dist,
                                   int32_t (*pairs)[2]);
  // The k closest pairs within each leaf and across following leaves of
  // the first L trees. Returns the nodes read, or -1 (with a message) when
  // k < 1 or no forest is open; the lists are then untouched.
  virtual int closest_pairs_leafwise(int k, int L, float* dist,
                                     int32_t (*pairs)[2]);
  // Sets the parameters for n points of d coordinates within +-t, pages of
  // B words and approximation `ratio`; L caps the number of trees (0 or
  // less: no cap). Draws the hash functions and prints the parameters
  // (quiet <= 9). Any count below 1, a derived l outside the int range,
  // arrays too large for memory or u above 30 are fatal. Open trees are
  // closed first.
  virtual void init(int t, int d, int n, int B, int L, int ratio);
  // The k nearest neighbours of `query` (d coordinates) over the first L
  // trees (0: all) into `results` (k slots, squared distances ascending).
  // Returns the nodes read, or -1 (with a message) on a bad argument, a
  // query hash value off the grid, a damaged tree or when no forest is
  // open (restore opens it).
  virtual int knn(const int32_t* query, int k, Quorincandidate* results,
                  int L);
  // Opens the forest in `folder` for queries: reads its parameter file and
  // opens every tree. True, with a message, when the folder is empty, the
  // parameter file fails to read or a tree's header disagrees with it; no
  // tree is then left open.
  virtual bool restore(const std::string& folder);

  // ceil((n * d / B)^(1 / r)) in single precision: the number of trees
  // before any cap, l's value at r = ratio. Left a float so that callers
  // can test it against the int range before converting it.
  float full_tree_count(int r) const;

 private:
  // True, with a message, unless B, n, d, t, ratio, l and m are at least
  // 1, 4 * B (the block length) fits an int and l * m * d an int index;
  // `where` names the caller.
  bool check_sizes(const char* where);
  // Allocates a and b for l * m functions; false when memory runs out.
  bool allocate_hash_functions();
  // Derives w, f and m from the stored counts, and, once the hash
  // functions are drawn or read, u, keywords and U.
  void derive_f_and_m();
  void derive_u_keywords_U();
  // Back to the constructed state's parameters, without hash functions.
  void clear_parameters();
  // Closes and deletes the open trees and sets forest to null.
  void close_forest();
  // True, with "Quorin::<where> - no forest is open; restore it first.\n",
  // when no tree is open (after a build or init the trees are closed).
  bool no_forest_open(const char* where) const;
  // The common set-up of the builds: paths and the parameter file.
  bool set_up_build(const std::string& path, const std::string& folder);
  // read_point of point `number` (from 1), with a message naming `where`
  // when it cannot be read: a short or long line is named by its number.
  bool read_point_of(FILE* fp, const char* where, int64_t number, int32_t* id,
                     int32_t* coordinates);

  // Trees in `forest`.
  int32_t forest_size_ = 0;
};

// A candidate of the nearest-neighbour walk, and a slot of its result list.
struct Quorincandidate {
  // Coordinates held.
  int32_t d = 0;
  // Point id; -1 in an empty result slot.
  int32_t id = -1;
  // Heap key of the walk and exponent of its stop rule.
  int32_t level = 0;
  // 0 for a candidate of a left cursor, 1 for one of a right cursor.
  int32_t direction = 0;
  // d coordinates; owned.
  int32_t* point = nullptr;
  // Tree the candidate comes from.
  int32_t tree = 0;
  // Squared distance to the query; 10000 in an empty result slot, which
  // the walk reads as infinitely far.
  float dist = 10000.0f;
};

// Copies d, id, direction, level, the coordinates (into to's own point),
// tree and dist.
void copy_candidate(Quorincandidate* to, const Quorincandidate* from);
// Frees the candidate's point, then the candidate (the heap's release).
void release_candidate(void* candidate);
// -1, 0 or 1 as a's level is smaller, equal or larger (the heap's order).
int32_t compare_level(const void* a, const void* b);

#endif  // FOREST_QUORIN_H_

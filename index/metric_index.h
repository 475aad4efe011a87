// The metric index: the B+-tree over curve keys, the object file in leaf
// order, the block cache of the queries, the pivots that define pivot space
// and the grid settings that cut it into cells.
//
// Pivot space: object o has coordinate i = d(o, pivot i). Its grid cell
// along pivot i is floor(d / cell_width) when cell_width > 0, else d itself,
// truncated toward zero to int32. Mapping an object to its cell costs
// num_piv counted distance computations.
#ifndef INDEX_METRIC_INDEX_H_
#define INDEX_METRIC_INDEX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "index/grow_walks.h"
#include "index/index_settings.h"
#include "index/node_images.h"
#include "index/search_limits.h"
#include "index/search_state.h"
#include "object/object.h"
#include "object/records.h"

class B_Tree;
class B_Node;
class Cache;
class RAF;
class Fetcher;

class MetricIndex {
 public:
  // The tree over the objects' curve keys; owned. Must be closed before the
  // index is destroyed.
  std::unique_ptr<B_Tree> tree;
  // The object file; owned.
  std::unique_ptr<RAF> raf;
  // The block cache objects are fetched through; null in the build.
  // Borrowed: must outlive the index.
  Cache* cache = nullptr;
  // num_piv pivots in pivot order (entries past num_piv after a selection
  // that stopped early stay default objects). A selection's pivots share
  // their coordinate arrays with the candidates and the sample objects
  // (shared ownership keeps them alive when the objects go); pivots read
  // from a table have arrays of their own.
  std::unique_ptr<Object[]> pivots;
  // num_cand pivot candidates, filled by select_candidates; they share
  // their coordinate arrays with the sample objects.
  std::unique_ptr<Object[]> candidates;
  int32_t num_cand = 30;
  int32_t num_piv = -1;
  // Width of a grid cell; 0 or less: no grid, the cell is the truncated
  // distance.
  double cell_width = -1.0;
  // Bits of each cell coordinate that the curve key keeps.
  int32_t bits = 0;
  // Largest cell coordinate that the box-growing search enumerates; below
  // 2^bits.
  int32_t cell_bound = kCellBound;
  // The distance of the metric space: every distance the index computes
  // (pivot distances, verifications, pivot selection) is this one. Set
  // where the index is created or reopened.
  DistanceFunction distance_function = DistanceFunction::kL5Pow;
  // Dimension of the indexed objects: the pivot table's pivots and every
  // fetched record must have it.
  int32_t dim = 0;
  // Folder of the index files, ending with its separator; "ptable.txt" and
  // "bulkload.txt" are appended to it directly.
  std::string index_folder;
  // The data file a build reads, named by the build's messages.
  std::string data_path;

  // An empty index: whoever makes it sets the fields it uses.
  MetricIndex();
  // The index that `s` describes, nothing read or opened yet: its
  // distance, dim, num_piv, cell_width, bits, cell_bound and index_folder
  // are s's. open_index opens its files.
  explicit MetricIndex(const IndexSettings& s);
  ~MetricIndex();
  MetricIndex(const MetricIndex&) = delete;
  MetricIndex& operator=(const MetricIndex&) = delete;

  // Words of a curve key: ceil(num_piv * bits / 32).
  int32_t keysize() const;

  // The grid cell of `o`: num_piv coordinates into `cell`, one counted
  // distance computation per pivot. Returns -1, or the first pivot whose
  // distance has no cell coordinate in 0 .. 2^31 - 1 (it is not a number or
  // too large); its distance is then in *far and the pivots after it are
  // not computed.
  int32_t object_cell(const Object& o, int32_t* cell,
                      double* far = nullptr) const;

  // Fetches the object whose record starts at byte `address` of the object
  // file, through `cache` when set (a miss counts a page fault and a block
  // read), else straight from the file (a block read). The caller owns the
  // result. A negative address, a record that does not lie inside its block
  // or whose dimension is not `dim`: a message and exit code 1; a block
  // beyond the file ends the program in the block file.
  std::unique_ptr<Object> get_object(int32_t address) const;

  // L-infinity distance of two cells: max |a_i - b_i| over num_piv, 0 for
  // none.
  int32_t linf_distance(const int32_t* a, const int32_t* b) const;
  // L-infinity distance from cell q to the box [lo, hi] (bounds included):
  // 0 inside.
  int32_t linf_mindist(const int32_t* q, const int32_t* lo,
                       const int32_t* hi) const;

  // Gives `o` the Hilbert key of its cell: keysize() words, the low words of
  // the num_piv-word code. num_piv counted distances. A distance without a
  // cell (see object_cell) is fatal.
  void object_key_hilbert(Object& o) const;
  // Gives `o` the Z-order key of its cell and appends the key's bit text to
  // o.key_text. num_piv counted distances. A distance without a cell is
  // fatal.
  void object_key_zorder(Object& o) const;

  // The settings the index was made from (the defaults for an empty
  // index), as they were then: reading a counted table or a selection
  // changes num_piv, not these.
  const IndexSettings& settings() const { return settings_; }

  // Reads `folder` + "ptable.txt" (`folder` ends with its separator) into
  // `pivots`: counted layout (the count replaces num_piv) or bare layout
  // (num_piv pivots, set by the caller). Every coordinate of a bare table
  // is multiplied by `scale` as it is read. With `echo_ids`, prints each
  // pivot id and a line end.
  // A missing file, a token that is not a number, a short table, a count
  // outside 1..31 or a pivot whose dimension is not `dim`: a message and
  // exit code 1.
  void read_pivot_table(const std::string& folder, PivotTableLayout layout,
                        float scale, bool echo_ids);
  // Writes num_piv and `pivots` as index_folder + "ptable.txt" in the
  // counted layout, replacing any old table. A table that cannot be written
  // is fatal.
  void write_pivot_table() const;
  // Re-reads the table written by write_pivot_table into the pivots' own
  // coordinate arrays, so that keys are computed from the pivots exactly as
  // every later reader of the table sees them. Prints nothing; the same
  // checks as read_pivot_table.
  void reload_pivots_from_table();

  // Pivot selection over the samples o[0..nd) (data) and q[0..nq) (queries).
  // select_candidates fills `candidates` and returns the nd x num_cand
  // matrix of sample-to-candidate distances, row-major.
  // REQUIRES: nd >= 1, num_cand >= 1.
  std::unique_ptr<double[]> select_candidates(const Object* o, int32_t nd);
  // Chooses up to num_piv pivots greedily (one trace line "%d %f\n" per
  // iteration) and lowers num_piv to the number chosen.
  // REQUIRES: nd >= 1, nq >= 1, num_cand >= 1, num_piv >= 0.
  void select_pivots(const Object* o, const Object* q, int32_t nd,
                     int32_t nq);

  // Alternatives to the two above; no program calls them.
  // select_candidates with candidates 2 and up by farthest-first traversal:
  // each the object whose smallest distance to the chosen candidates
  // (10000 at most) is largest; when none is above 0 the previous one
  // repeats. REQUIRES: as select_candidates.
  std::unique_ptr<double[]> select_candidates_farthest_first(const Object* o,
                                                             int32_t nd);
  // Forward selection without a count, stopping at the first iteration
  // whose gain is below `threshold`, then swaps of the member whose removal
  // loses least (below 1.0) for the free candidate that scores at least
  // `threshold` above the current set, until no swap gains that much or no
  // member qualifies. Sets num_piv to the number kept (it may exceed the
  // request) and pivots to them, the swapped-in last. Traces "%d %f\n" per
  // addition search, "contribution %d %f\n" per member and "victim %d
  // %f\n" per swap. REQUIRES: as select_pivots.
  void select_pivots_swap(const Object* o, const Object* q, int32_t nd,
                          int32_t nq, double threshold);
  // Starts from all candidates and removes, num_cand - num_piv times, the
  // one whose removal lowers the score sum least (the lowest index among
  // equals); the num_piv survivors become the pivots in candidate order.
  // Traces "score: <score>", one "<candidate> <loss>" line per removal and
  // the final score, in the default stream format. num_piv outside
  // 1..num_cand: a message and exit code 1.
  // REQUIRES: nd >= 1, nq >= 1, num_cand >= 1.
  void select_pivots_backward(const Object* o, const Object* q, int32_t nd,
                              int32_t nq);

  // Computes the Hilbert (Z-order) key of objects[0..n), sorts by key then
  // id and writes index_folder + "bulkload.txt" ("%d " id, "%u " per key
  // word, "\n"). A list that cannot be written is fatal, and so is an object
  // whose distance to a pivot overflows to infinity or whose cell the key
  // cannot hold exactly (a coordinate of 2^exact_key_bits or more for the
  // Hilbert key, 2^bits for the Z-order key).
  void write_bulkload_hilbert(Object* objects, int32_t n) const;
  void write_bulkload_zorder(Object* objects, int32_t n) const;

  // The k-th smallest distance from q among the objects verified by a
  // best-first search of the tree, or kNoResultRadius when fewer than k
  // were found within it. Reads the root block anew and leaves root_ptr
  // cleared.
  // REQUIRES: tree opened, pivots read, boxes stored, raf opened,
  // q.dim == dim, k >= 1.
  double knn_best_first(const Object& q, uint32_t k) const;
  // knn_best_first verifying leaf objects as they leave the queue; prints them.
  double knn_deferred(const Object& q, uint32_t k) const;

  // The k-th smallest distance from q among the objects verified by the
  // box-growing search, which starts from the box of half-width r0 cells
  // around q's cell and grows it one cell per step until it covers the
  // k-th distance; kNoResultRadius when fewer than k were found within it.
  // With `print`, prints the result block. Reads each node at most once,
  // leaves root_ptr cleared and writes nothing. k < 1, r0 < 0 or a cell width in
  // (0, 1) (with which the box would never stop growing): a message and exit
  // code 1.
  // REQUIRES: as knn_best_first; cell_bound below 2^bits.
  double knn_grow(const Object& q, uint32_t k, int32_t r0,
                  bool print = false) const;
  // knn_grow with the walks of either curve, over a tree keyed (and boxed)
  // by that curve, enumerating cells up to `walk.cell_bound`.
  double grow_knn(const WalkKeys& walk, const Object& q, uint32_t k,
                  int32_t r0, bool print) const;

  // Range queries: the ids of the objects within distance r of q (r >= 0;
  // a negative r, or NaN, is fatal), in the order the walk found them. The
  // query box holds the cells within e of q's cell along every pivot: e =
  // ceil(r / cell_width) + 1 with a grid, r truncated without one (so
  // without a grid the result is exact for integer distances only). Every
  // candidate is verified by its true distance, so the result is exact
  // while every stored cell lies in [0, kCellBound]. Costs: num_piv
  // distances plus one per candidate; one block read per node entered, and
  // the candidates' object fetches through the cache. Reads the root block
  // anew unless it is loaded, and leaves root_ptr cleared.
  // REQUIRES: tree opened with Hilbert (Z-order) keys and boxes stored by
  // the matching bounding-box pass, pivots read, raf opened, q.dim == dim.
  std::vector<int32_t> range_query_hilbert(const Object& q, double r) const;
  std::vector<int32_t> range_query_zorder_walk(const Object& q,
                                               double r) const;
  // Cell probing over a tree with Z-order keys (no boxes needed): the cells
  // are keyed, sorted and looked up one by one from the root with the
  // exact-match search of B_Node::find_key (over the nodes' images), each
  // key below the next greater key of the last lookup passed over.
  // Both load the root unless it is loaded, leave root_ptr cleared and
  // print their result block to standard output.
  //
  // The objects within r of q (r >= 0, else fatal), probing the cells within
  // e of q's cell (e as the range queries) that lie in [0, kCellBound];
  // prints "***********************result:<count>*********************",
  // the ids in verification order each followed by " ", and 51 asterisks.
  // More than 2^24 offset tuples ((2e + 1)^num_piv): a message and exit
  // code 1. REQUIRES: kCellBound < 2^bits, and as the range queries.
  void range_query_zorder(const Object& q, double r) const;
  // The k nearest neighbours of q by rings of cells around q's cell, ring j
  // the cells of the grid [0, 2^bits - 1] at L-infinity distance j, while
  // j * s is below the k-th distance found (kNoResultRadius until k are
  // found) plus the slack (s and slack as the best-first search's). Prints the result
  // block "***********************result*********************", "id
  // distance" per neighbour (ascending once k were found, equal distances
  // in the order found; else all in the order found), 50 asterisks. Ends after the ring of the farthest grid
  // cell. k < 1, a cell width in (0, 1), or a ring of more than 2^24 offset
  // tuples ((2j + 1)^num_piv, which a k above what the rings reach comes
  // to): a message and exit code 1.
  void knn_by_cell_rings(const Object& q, uint32_t k) const;

  // The query cell of q for the search named `search` (in the message); a
  // distance without a cell is fatal.
  void query_cell(const Object& q, int32_t* qcell, const char* search) const;

  // Before the first query: ends the program with a message unless the
  // pivot table read belongs to the tree: the tree's key size must fit
  // num_piv pivots, and the first entry of the first leaf
  // and the last entry of the last leaf must name records of their own id
  // whose cells, computed from the pivots, their keys decode to. Reads
  // straight from the files; changes no counter, and leaves the tree (its
  // loaded root or none) and the cache as they were.
  void check_pivot_table() const;

 private:
  friend class Fetcher;
  // Tests reach the search state through it (tests/search_access.h).
  friend struct MetricIndexTestAccess;
  // Starts a search and returns the searches' own state (SearchState),
  // which checks the links of a damaged tree where the search touches the
  // data anyway, at no counted cost. A search takes its root through
  // SearchState::load_root and every other node through
  // SearchState::load_node (the growing search: GrowWalk::child): a node on
  // another level than its parent entry expects, or a node loaded twice in
  // one search (a sound tree gives every node one parent, so that means a
  // cycle or a shared subtree), ends the program with a message. A const
  // search of the index changes this state and nothing else of it.
  SearchState& begin_search() const;
  // The range query over keys of either curve.
  std::vector<int32_t> range_query(CurveKeys keys, const Object& q,
                                   double r) const;
  // Reads the block of the record at `address` (checked as get_object says)
  // and returns the record: in its cache slot, good until the next use of
  // the cache, or in the search state's block buffer (which may hold the
  // record alone, at its start).
  const char* read_record(int32_t address) const;
  // The distance from q to the object at `address`, fetched into `scratch`
  // (whose coordinate array is reused); its id into `id`. A distance that
  // is not a number is fatal.
  double fetched_distance(const Object& q, int32_t address, Object& scratch,
                          int32_t& id) const;
  // Ends the program: the record at `address` holds object `stored`, not
  // `id`, or is at distance `d` that is not a number.
  [[noreturn]] void fetch_failed(int32_t address, int32_t stored, int32_t id,
                                 double d) const;
  std::string table_path() const;
  // "object <id>", with " of <data_path>" when it is set.
  std::string object_name(int32_t id) const;
  // The cell of `o` for its key; a distance without a cell ends the
  // program with a message naming `who`, the object and the pivot.
  void key_cell(const Object& o, int32_t* cell, const char* who) const;
  // Ends the program unless every coordinate of `cell` is below
  // 2^limit_bits.
  void check_exact_cell(const Object& o, const int32_t* cell,
                        int32_t limit_bits, const char* who) const;
  // Gives `o` the Hilbert (Z-order) key of `cell`.
  void set_hilbert_key(Object& o, const int32_t* cell) const;
  void set_zorder_key(Object& o, const int32_t* cell) const;
  // Reads the table at `path` into a new pivot array (see
  // read_pivot_table).
  void load_table(const std::string& path, PivotTableLayout layout,
                  float scale, bool echo_ids);
  // Writes "bulkload.txt" with one line per record, in the given order.
  void write_key_list(const std::vector<HEntry>& lines) const;

  // See settings().
  IndexSettings settings_;
  // See begin_search(); kept apart from everything a search reads.
  mutable SearchState search_;
};

// Inline: the searches call them for every entry they pass.
inline int32_t MetricIndex::linf_distance(const int32_t* a,
                                          const int32_t* b) const {
  int32_t m = 0;
  for (int32_t i = 0; i < num_piv; ++i) {
    int32_t d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    if (d > m) m = d;
  }
  return m;
}

inline int32_t MetricIndex::linf_mindist(const int32_t* q, const int32_t* lo,
                                         const int32_t* hi) const {
  int32_t m = 0;
  for (int32_t i = 0; i < num_piv; ++i) {
    int32_t d = 0;
    if (q[i] < lo[i]) {
      d = lo[i] - q[i];
    } else if (q[i] > hi[i]) {
      d = q[i] - hi[i];
    }
    if (d > m) m = d;
  }
  return m;
}

#endif  // INDEX_METRIC_INDEX_H_

// The entries of one leaf, as the image of its block gives them, whose cells
// lie in a box of pivot space, shared by every box, ring and range walk over
// Hilbert or Z-order keys (one leaf model: the entries a walk removes in
// memory are marked beside the image, LeafMarks); and
// the cartesian product of value lists that the cell-probing searches build
// their offset tuples with.
//
// A box [lo, hi] is two arrays of n signed cell coordinates, closed at both
// ends; it may reach below 0 or above the grid range. Its query cell c and
// half-width h are c_d = (lo_d + hi_d) / 2 and h = (hi_0 - lo_0) / 2
// (int32 divisions, truncating); the walks pass boxes [q - r, q + r], for
// which c = q and h = r.
//
// For a leaf that the box covers in part, a walk either enumerates the cells
// of the clipped box and matches their keys with the leaf's keys, or scans
// the leaf's entries. The two report different entries only at the edges of
// the grid: the enumeration lists no cell outside the leaf's box, outside
// [0, cell_bound] or inside the exclusion box, while the scan tests
// L-infinity distance <= h from c alone.
//
// How each walk chooses (its CellEnumPlan):
//
//   walk (curve)          keys     bounds  removed  volume   rule
//   box walk (Hilbert)    Hilbert  yes     yes      double   entries > volume
//   ring walk (Hilbert)   Hilbert  no      yes      double   ring, 100000 limit
//   range walk (Hilbert)  Hilbert  no      no       double   entries > volume
//   range walk (Z-order)  Z-order  no      no       capped   entries > volume
//   box walk (Z-order)    Z-order  yes     yes      double   entries > volume
//   ring walk (Z-order)   Z-order  no      yes      capped   ring, no limit
//
// (the box and ring walks: GrowWalk, index/grow_walks.h; the range walk:
// range_walk, index/range_bounds.h.)
//
// Neither path reads a block or computes a distance.
#ifndef INDEX_CELL_ENUM_H_
#define INDEX_CELL_ENUM_H_

#include <cstdint>
#include <vector>

#include "index/node_images.h"
#include "index/search_limits.h"
#include "object/records.h"

class B_Node;
class MetricIndex;

enum class CurveKeys { kHilbert, kZorder };

// How a walk holds the cell count of a clipped box. Both are exact while it
// matters: kDouble is a double product; kCapped stands for the 32-bit counts
// of the Z-order range and ring walks and stops growing once past 2^24 cells
// (kCapVolume), so it never overflows. A ring whose outer box is capped is
// scanned. The ring's inner volume is always the signed product of its sides
// (a side of zero or less is multiplied in as it is).
enum class VolumeHold { kDouble, kCapped };
inline constexpr double kCapVolume = 16777216.0;  // 2^24

enum class EnumRule {
  // Enumerate when the leaf holds more entries than the clipped box has
  // cells (an equal count scans).
  kEntriesAboveVolume,
  // Ring walks: enumerate when the leaf holds more entries than outer volume
  // minus inner volume; cells inside the unclipped inner box [lo + m, hi - m]
  // are passed over. `ring_limit` > 0 also requires an outer volume of at
  // most ring_limit cells.
  kEntriesAboveRing,
};

struct CellEnumPlan {
  CurveKeys keys = CurveKeys::kHilbert;
  // Reported entries carry their cell's L-infinity distance to c as bound.
  bool cell_bounds = false;
  // Reported entries are removed from the leaf in memory (never marked
  // changed, so never written back).
  bool remove = false;
  VolumeHold volume = VolumeHold::kDouble;
  // Largest cell coordinate enumerated. REQUIRES: below 2^bits, so that
  // every enumerated cell has a key of its own.
  int32_t cell_bound = kCellBound;
  EnumRule rule = EnumRule::kEntriesAboveVolume;
  double ring_limit = 0;  // kEntriesAboveRing only; 0: none
};

// The grid of an index as the walks need it.
struct CellGrid {
  int32_t n = 0;        // pivots
  int32_t keysize = 0;  // words per key, as the tree holds them
  int32_t bits = 0;     // bits per coordinate (Z-order keys)
};
// num_piv, the tree's keysize and bits of `index`.
CellGrid grid_of(const MetricIndex& index);

// The smallest box holding the cells of `leaf`'s entries, as the
// bounding-box pass folds it: lo starts at cell_bound and hi at 0 in every
// dimension (so a leaf without entries gets lo = cell_bound, hi = 0).
void leaf_cell_box(const CellGrid& grid, CurveKeys keys, const B_Node& leaf,
                   int32_t cell_bound, int32_t* lo, int32_t* hi);

// The same box from the cells of `count` entries (n coordinates each).
void cell_box(const int32_t* cells, int32_t count, int32_t n,
              int32_t cell_bound, int32_t* lo, int32_t* hi);

// Which path a leaf took.
enum class LeafPath { kEmpty, kEnumerated, kScanned };

// The entries of a leaf as a view of its block gives them, by slot.
struct LeafEntries {
  int32_t count = 0;
  const int32_t* cells = nullptr;  // n per entry
  // By slot: its key is the curve key of its cell (for Z-order keys, the
  // unused high bits are 0), so that it can match an enumerated cell;
  // null: every entry's key is its cell's (Hilbert keys).
  const uint8_t* keyed = nullptr;
  const int32_t* addr = nullptr;  // obj_addr
  const int32_t* son = nullptr;   // the object id
};

// The cells of a leaf image's entries or the boxes of a non-leaf image's
// entries (n per cell, lower then upper corner) by the curve's keys,
// decoded unless they are, unchecked. Inline, as the next: the walks ask
// for them at every node.
inline const int32_t* image_cells(const CellGrid& grid, CurveKeys keys,
                                  NodeImages::Node& node) {
  if (keys == CurveKeys::kHilbert)
    return NodeImages::decoded_cells(node, grid.n, grid.keysize);
  return NodeImages::zorder_cells(node, grid.n, grid.keysize, grid.bits);
}
// The entries of a leaf image, their cells as image_cells gives them.
inline LeafEntries leaf_entries(const CellGrid& grid, CurveKeys keys,
                                NodeImages::Node& leaf) {
  LeafEntries e;
  e.count = leaf.count;
  e.cells = image_cells(grid, keys, leaf);
  e.keyed = keys == CurveKeys::kZorder ? leaf.keyed.data() : nullptr;
  e.addr = leaf.obj_addr.data();
  e.son = leaf.son.data();
  return e;
}

// Reports the entries of `leaf` (in key order) that lie in the box [lo, hi],
// appending one kNNEntry per entry to `out`: ref = the entry's obj_addr,
// bound = its cell's L-infinity distance to c when plan.cell_bounds (else
// 0), level 0. The order is that of the merge (ascending key, equal keys by
// ascending slot), which is slot order on both paths. Nothing is removed:
// LeafMarks::collect is the same for a leaf walked again and again.
//
// The box is clipped against the leaf's box [leaf_lo, leaf_hi] (both null:
// no leaf box, the query box alone) and to [0, plan.cell_bound]; a clipped
// box that is empty in some dimension holds no cell and reports nothing.
// `m` is the ring thickness for kEntriesAboveRing (else unused).
LeafPath collect_leaf(const CellEnumPlan& plan, const CellGrid& grid,
                      const LeafEntries& leaf, const int32_t* leaf_lo,
                      const int32_t* leaf_hi, const int32_t* lo,
                      const int32_t* hi, int32_t m, std::vector<kNNEntry>& out);

// The leaves that one search around one centre walks through views of
// their blocks, each possibly several times (the deferred leaves of a
// growing search): which entries a walk has removed from the leaf in
// memory, marked beside the view (the block and its view stay as they
// are), and every entry's L-infinity distance to the centre, so that a
// walk looks only at the entries within its half-width. The storage of all
// leaves is kept from search to search: once it has grown to a search's
// needs, a search allocates nothing.
class LeafMarks {
 public:
  // Starts a search around `centre` (n coordinates): forgets every leaf.
  void begin(const int32_t* centre, int32_t n);
  // Marks for `leaf` with every entry in place; returns their number.
  int32_t add(const LeafEntries& leaf);

  // Entries of leaf `at` not removed.
  int32_t left(int32_t at) const { return leaves_[at].left; }
  // The smallest distance to the centre of an entry of leaf `at` not
  // removed; INT32_MAX without one.
  int32_t nearest(int32_t at) const;

  // collect_leaf of the leaf in memory: what it reports of the entries not
  // removed (the same entries, order, bounds and path), marking them
  // removed when plan.remove. REQUIRES: [lo, hi] = [centre - h, centre + h] for some h.
  LeafPath collect(int32_t at, const CellEnumPlan& plan,
                   const LeafEntries& leaf, const int32_t* leaf_lo,
                   const int32_t* leaf_hi, const int32_t* lo,
                   const int32_t* hi, int32_t m, std::vector<kNNEntry>& out);
  // Every entry not removed, in slot order, with bound 0.
  void report_left(int32_t at, const LeafEntries& leaf,
                   std::vector<kNNEntry>& out) const;

 private:
  struct Leaf {
    size_t at;      // of its arrays in the vectors below, count long each
    int32_t count;  // entries in the block
    int32_t left;
    int32_t ahead;  // entries not yet within any h seen, from `head` on
    int32_t near;   // entries within the largest h seen and not removed
    int32_t head;
    // The smallest distance of those ahead while they are not sorted.
    int32_t ahead_min;
    bool sorted;
  };
  // Moves the entries of `f` within h to its near ones.
  void reach(Leaf& f, int32_t h);

  std::vector<Leaf> leaves_;
  std::vector<uint8_t> removed_;  // by slot
  std::vector<int32_t> dist_;     // by slot
  // Per leaf, dist << 32 | slot of the entries ahead: in no order until
  // they have been searched once for the entries within some h, ascending
  // from then on (many leaves are searched only once); and the ids within
  // h.
  std::vector<int64_t> ahead_;
  std::vector<int32_t> near_;
  std::vector<int32_t> hits_;
  int32_t centre_[32] = {};
  int32_t n_ = 0;
};

// The cartesian product values[0] x values[1] x ... x values[n - 1]:
// appends every tuple to `tuples`, n ints each, dimension 0 varying
// slowest and dimension n - 1 fastest (lexicographic in the lists' own
// orders). With n = 1 it is values[0]. The caller bounds the count (the
// product of the lists' sizes) before calling.
void cell_product(const std::vector<int32_t>* values, int32_t n,
                  std::vector<int32_t>& tuples);
// The same with one list for every dimension (offset tuples).
void offset_product(const std::vector<int32_t>& values, int32_t n,
                    std::vector<int32_t>& tuples);

// The relation of box B = [blo, bhi] to box A = [alo, ahi] over n
// dimensions: -1 when they are disjoint in some dimension, 0 when B lies
// inside A (bounds included), 1 when they overlap otherwise. 0 for n = 0.
int32_t box_relation(const int32_t* alo, const int32_t* ahi,
                     const int32_t* blo, const int32_t* bhi, int32_t n);
// lo_d <= p_d <= hi_d in every dimension.
bool point_in_box(const int32_t* p, const int32_t* lo, const int32_t* hi,
                  int32_t n);

#endif  // INDEX_CELL_ENUM_H_

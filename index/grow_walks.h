// The walks of the box-growing nearest-neighbour search, over either curve's
// keys: the first pass over the tree with the initial box (box_walk) and the
// walk of one growth step (ring_walk).
//
// Both report leaf entries as candidates (kNNEntry: ref = obj_addr; the box
// walk's bound is the cell's L-infinity distance to the query cell, the ring
// walk's is 0 and unused) and set aside, for later steps, what the box does
// not reach yet:
//  - a subtree whose box lies outside the query box: its entry goes to the
//    deferred entries W, taken out of its node (the slot is nulled), with
//    its decoded box in mi/ma;
//  - a leaf the box covers in part: it goes to the deferred leaves V,
//    detached from its parent entry (son_ptr nulled), with its box in
//    box_lo/box_hi and without the entries already reported.
// Subtrees inside the box are walked whole without decoding their boxes.
// Each node is read at most once per query: what is walked is released at
// once, what is deferred waits in V or W. Nothing is ever written.
#ifndef INDEX_GROW_WALKS_H_
#define INDEX_GROW_WALKS_H_

#include <cstdint>
#include <vector>

#include "index/cell_enum.h"
#include "object/records.h"

class B_Entry;
class B_Node;
class MetricIndex;

// A deferred leaf with its entries' cells, decoded once for all the steps
// that walk it.
struct DeferredLeaf {
  B_Node* node = nullptr;
  LeafCells cells;
  // The growing search's half-width from which a walk of the leaf can
  // change anything; smaller boxes leave it as it is.
  int32_t wake = 0;
};

using DeferredLeaves = std::vector<DeferredLeaf>;
using DeferredEntries = std::vector<B_Entry*>;

// The lists a growing search owns: deferred leaves and deferred entries.
// Everything in them (null slots aside) is released with the lists: leaves
// deleted, entries closed and deleted.
class GrowLists {
 public:
  DeferredLeaves V;
  DeferredEntries W;

  GrowLists() = default;
  GrowLists(const GrowLists&) = delete;
  GrowLists& operator=(const GrowLists&) = delete;
  ~GrowLists();

  // Drops (and deletes) the leaves of V without entries, keeping the order
  // of the others.
  void remove_empty_nodes();
};

// What the walks need of the index and its curve.
struct WalkKeys {
  const MetricIndex* index = nullptr;
  CurveKeys keys = CurveKeys::kHilbert;
  // Largest cell coordinate enumerated; below 2^bits.
  int32_t cell_bound = 340;
  // The walks of a search that began with MetricIndex::begin_search: every
  // node they load is noted (MetricIndex::note_search_node) and every cell
  // they decode from a Hilbert key checked (check_decoded_cell).
  bool checked = false;
};

// The child of `e`, loaded (B_Entry::get_son checks its level) and, in a
// checked walk, noted.
B_Node* walk_son(const WalkKeys& walk, B_Entry* e);

// The first pass over the subtree of `node` with the query box [lo, hi]
// (the box is not changed and may reach past the grid); deferred leaves
// are appended to V, deferred entries to W, both owned by the caller. V and
// W may be null when `inside` is true or `node` is a leaf. A leaf that is not inside
// is clipped against its box (node->box_lo/box_hi, which it must carry) and
// reports as the box walks' enumeration rule says; `cells` (may be null)
// are its kept cells.
void box_walk(const WalkKeys& walk, B_Node* node, DeferredLeaves* V,
              DeferredEntries* W, std::vector<kNNEntry>& C, const int32_t* lo, const int32_t* hi,
              bool inside, LeafCells* cells = nullptr);

// The walk of a growth step with the grown box [lo, hi] and ring thickness
// m: as box_walk, but leaves report by the ring rule (cells inside
// [lo + m, hi - m] passed over; the Hilbert walk enumerates outer boxes of
// at most 100000 cells, the Z-order walk any box its capped count holds)
// and candidates carry no bound. REQUIRES: no entry the walk can reach
// lies inside [lo + 1, hi - 1].
void ring_walk(const WalkKeys& walk, B_Node* node, DeferredLeaves* V,
               DeferredEntries* W, std::vector<kNNEntry>& C, const int32_t* lo, const int32_t* hi,
               bool inside, int32_t m, LeafCells* cells = nullptr);

// The leaf rules of the two walks for a curve.
CellEnumPlan box_walk_plan(const WalkKeys& walk);
CellEnumPlan ring_walk_plan(const WalkKeys& walk);

#endif  // INDEX_GROW_WALKS_H_

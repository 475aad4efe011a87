// The walks of the box-growing nearest-neighbour search, over either curve's
// keys: the first pass over the tree with the initial box (the box walk)
// and the walk of one growth step (the ring walk). Both run over the images
// of the node blocks that the search state keeps (NodeImages).
//
// Both report leaf entries as candidates (kNNEntry: ref = obj_addr; the box
// walk's bound is the cell's L-infinity distance to the query cell, the ring
// walk's is 0 and unused) and set aside, for later steps, what the box does
// not reach yet:
//  - a subtree whose box lies outside the query box: its entry, a slot of
//    its node's image, goes to the deferred entries (GrowViews::W) with its
//    place in the tree;
//  - a leaf the box covers in part: its image goes to the deferred leaves
//    (GrowViews::V) with its box, the corners of its parent entry, and the
//    marks of the entries that walks have removed in memory (LeafMarks);
//    the block and its image stay as they are.
// Subtrees inside the box are walked whole without decoding their boxes.
// Nothing is copied or written per node, and the lists keep their storage
// from search to search. Each image a search holds stays good to its end,
// since the search loads each block at most once.
#ifndef INDEX_GROW_WALKS_H_
#define INDEX_GROW_WALKS_H_

#include <cstdint>
#include <vector>

#include "index/cell_enum.h"
#include "index/node_images.h"
#include "object/records.h"

class MetricIndex;
class SearchState;

// What the walks need of the index and its curve.
struct WalkKeys {
  const MetricIndex* index = nullptr;
  CurveKeys keys = CurveKeys::kHilbert;
  // Largest cell coordinate enumerated; below 2^bits.
  int32_t cell_bound = kCellBound;
  // The walks of a search that began with MetricIndex::begin_search: every
  // node they load is noted (SearchState::note_block) and every cell they
  // decode from a Hilbert key checked (SearchState::check_decoded_cell).
  bool checked = false;
};

// The leaf rules of the two walks for a curve.
CellEnumPlan box_walk_plan(const WalkKeys& walk);
CellEnumPlan ring_walk_plan(const WalkKeys& walk);

// A deferred leaf.
struct ViewLeaf {
  NodeImages::Node* node = nullptr;
  // Its box: the corners of its parent entry in the parent's image, or a
  // root leaf's own box in GrowViews::root_box.
  const int32_t* box_lo = nullptr;
  const int32_t* box_hi = nullptr;
  int32_t marks = 0;  // in GrowViews::marks
  // The growing search's half-width from which a walk of the leaf can
  // change anything; smaller boxes leave it as it is.
  int32_t wake = 0;
};

// Entry `slot` of the non-leaf image `node`, with the half-width from which
// the growing box reaches its box, and its place in the tree: the slots on
// the way to it from the root, GrowViews::paths[path .. path + depth).
struct ViewEntry {
  NodeImages::Node* node = nullptr;
  int32_t slot = 0;
  int32_t wake = 0;
  uint32_t path = 0;
  int32_t depth = 0;
};

// What a growing search keeps while it runs. The list V of the walks is
// every leaf deferred, by number (the order of deferral), those released
// aside; the list W is every entry deferred and not yet walked in the order
// of their places in the tree (the walks defer entries in that order, and
// an entry walked gives way to the entries deferred below it). A step takes
// up only what its box reaches: the entries of W woken at its half-width and
// the leaves of V woken at it or before, each in its list's order, so the
// queues below hold them by wake.
struct GrowViews {
  // Starts a search around the query cell `qcell` (n coordinates): empties
  // the lists and the queues, and the marks forget every leaf.
  void begin(const int32_t* qcell, int32_t n);

  std::vector<ViewLeaf> V;
  std::vector<ViewEntry> W;
  std::vector<int32_t> paths;
  // Numbers in W and V not yet walked (released), as heaps by wake.
  std::vector<int32_t> w_queue, v_queue;
  std::vector<int32_t> due;  // the leaves one step walks
  std::vector<kNNEntry> C, sorted;
  std::vector<uint32_t> counts;
  LeafMarks marks;
  std::vector<int32_t> root_box;  // lower then upper corner
  // The slots on the way from the root to the node a walk is in.
  std::vector<int32_t> at;
};

// One walk of a growing search: the box walk, or the ring walk of one
// growth step; checked as WalkKeys::checked says.
class GrowWalk {
 public:
  // The box walk when `ring` is false, else the ring walk with thickness m
  // (a REQUIRES of the ring walk: no entry it can reach lies inside
  // [lo + 1, hi - 1]). Nodes are read through `state`, the lists are
  // state.grow_views().
  GrowWalk(const WalkKeys& keys, SearchState& state, bool ring, int32_t m);

  // The walk of the subtree of `node` with the query box [lo, hi] (the box
  // may reach past the grid): candidates to g.C, deferred leaves to g.V and
  // deferred entries to g.W, their places in the tree below g.at, the place
  // of `node` (neither used when `inside` or `node` is a leaf). A leaf not
  // inside must be deferred: `leaf` is its number in g.V; it is clipped
  // against its box and reports as its walk's leaf rule says (box_walk_plan,
  // ring_walk_plan).
  void walk(NodeImages::Node& node, const int32_t* lo, const int32_t* hi,
            bool inside, int32_t leaf = -1);
  // The walk of the subtree of the deferred entry `e` (a copy: the walk
  // may grow g.W), which the box [lo, hi] reaches: whole when the box holds
  // e's box; else a leaf is deferred and walked, and a subtree walked below
  // e's place in the tree.
  void walk_entry(ViewEntry e, const int32_t* lo, const int32_t* hi);
  // The child of entry `slot` of the non-leaf `node`: read (one counted
  // block read) and checked as B_Entry::get_son reads and checks it, then,
  // in a checked walk, noted by the search.
  NodeImages::Node& child(const NodeImages::Node& node, int32_t slot);
  // Appends `leaf` with the box [lo, lo + n) .. [hi, hi + n) to g.V (every
  // entry in place); returns its place.
  int32_t defer(NodeImages::Node& leaf, const int32_t* lo, const int32_t* hi);
  // The cells of a leaf image or the boxes of a non-leaf one (n per cell,
  // lower then upper corner), unchecked.
  const int32_t* cells(NodeImages::Node& node) const;
  LeafEntries entries(NodeImages::Node& leaf) const;

 private:
  // Checks a cell decoded from entry `slot` of the node in `block`.
  void check(const int32_t* cell, int32_t block, int32_t slot) const;
  const WalkKeys& keys_;
  SearchState& state_;
  GrowViews& g_;
  CellGrid grid_;
  CellEnumPlan plan_;
  int32_t m_;
  // Hilbert cells are checked; an image whose cells have all passed is
  // marked (NodeImages::Node::checked) and not checked again.
  bool checks_;
};

#endif  // INDEX_GROW_WALKS_H_

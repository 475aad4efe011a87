#include "index/grow_walks.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "index/metric_index.h"
#include "index/search_state.h"
#include "index/zorder.h"
#include "storage/fatal.h"

namespace {

struct Walk {
  const WalkKeys& keys;
  CellGrid grid;
  CellEnumPlan plan;
  int32_t m;
};

// Checks a cell decoded from a Hilbert key of entry `slot` of `block` in a
// checked walk.
void check_cell(const Walk& w, const int32_t* cell, int32_t block,
                int32_t slot) {
  if (w.keys.checked) w.keys.index->check_decoded_cell(cell, block, slot);
}

// The box of entry `slot` of `node` from its corner keys, into two new
// arrays.
void decode_box(const Walk& w, const B_Node& node, int32_t slot,
                std::unique_ptr<int32_t[]>& lo, std::unique_ptr<int32_t[]>& hi) {
  const CellGrid& g = w.grid;
  const B_Entry& e = *node.entries[slot];
  lo.reset(new int32_t[g.n]);
  hi.reset(new int32_t[g.n]);
  if (w.keys.keys == CurveKeys::kHilbert) {
    const int32_t* kept_lo = w.keys.index->slot_cell(node.block, slot, 1, e.min);
    std::copy(kept_lo, kept_lo + g.n, lo.get());
    const int32_t* kept_hi = w.keys.index->slot_cell(node.block, slot, 2, e.max);
    std::copy(kept_hi, kept_hi + g.n, hi.get());
    check_cell(w, lo.get(), node.block, slot);
    check_cell(w, hi.get(), node.block, slot);
  } else {
    zorder_decode(lo.get(), e.min, g.n, g.bits);
    zorder_decode(hi.get(), e.max, g.n, g.bits);
  }
}

// A leaf wholly inside the box: every entry, in slot order; the box walk's
// carry their cell's distance to the box's centre.
void report_all(const Walk& w, const B_Node& leaf, const int32_t* lo,
                const int32_t* hi, std::vector<kNNEntry>& C) {
  const int32_t n = w.grid.n;
  int32_t c[32], cell[32];
  for (int32_t d = 0; d < n; ++d)
    c[d] = static_cast<int32_t>((int64_t{lo[d]} + hi[d]) / 2);
  for (int32_t i = 0; i < leaf.num_entries; ++i) {
    const B_Entry& e = *leaf.entries[i];
    kNNEntry entry;
    entry.ref = e.obj_addr;
    entry.id = e.son;
    if (w.plan.cell_bounds) {
      if (w.keys.keys == CurveKeys::kHilbert) {
        const int32_t* kept = w.keys.index->slot_cell(leaf.block, i, 0, e.key);
        std::copy(kept, kept + n, cell);
        check_cell(w, cell, leaf.block, i);
      } else {
        zorder_decode(cell, e.key, n, w.grid.bits);
      }
      entry.bound = w.keys.index->linf_distance(c, cell);
    }
    C.push_back(entry);
  }
}

void walk(const Walk& w, B_Node* node, DeferredLeaves* V, DeferredEntries* W,
          std::vector<kNNEntry>& C, const int32_t* lo, const int32_t* hi,
          bool inside, LeafCells* cells) {
  if (node->level == 0) {
    if (inside) {
      report_all(w, *node, lo, hi, C);
      return;
    }
    LeafCells local;
    if (w.keys.checked && w.keys.keys == CurveKeys::kHilbert) {
      // Decoded here, once per leaf, so that each cell is checked.
      LeafCells& c = cells != nullptr ? *cells : local;
      const size_t count = std::max(node->num_entries, 0);
      if (!c.filled || c.id_at_slot.size() != count) {
        decode_leaf_cells(w.grid, w.keys.keys, *node, c, w.keys.index);
        for (size_t i = 0; i < count; ++i)
          check_cell(w, &c.cells[i * w.grid.n], node->block,
                     static_cast<int32_t>(i));
      }
      cells = &c;
    }
    collect_leaf(w.plan, w.grid, *node, node->box_lo, node->box_hi, lo, hi,
                 w.m, C, cells);
    return;
  }
  for (int32_t i = 0; i < node->num_entries; ++i) {
    B_Entry* e = node->entries[i];
    if (e == nullptr) continue;
    if (inside) {
      walk(w, walk_son(w.keys, e), nullptr, nullptr, C, lo, hi, true, nullptr);
      e->del_son();
      continue;
    }
    std::unique_ptr<int32_t[]> bmin, bmax;
    decode_box(w, *node, i, bmin, bmax);
    const int32_t rel = box_relation(lo, hi, bmin.get(), bmax.get(), w.grid.n);
    if (rel == 0) {
      walk(w, walk_son(w.keys, e), nullptr, nullptr, C, lo, hi, true, nullptr);
      e->del_son();
    } else if (rel == 1 && node->level == 1) {
      B_Node* leaf = walk_son(w.keys, e);
      e->son_ptr = nullptr;
      leaf->box_lo = bmin.release();
      leaf->box_hi = bmax.release();
      V->push_back(DeferredLeaf{leaf, {}, 0});
      walk(w, leaf, nullptr, nullptr, C, lo, hi, false, &V->back().cells);
    } else if (rel == 1) {
      walk(w, walk_son(w.keys, e), V, W, C, lo, hi, false, nullptr);
      e->del_son();
    } else {
      e->mi = bmin.release();
      e->ma = bmax.release();
      W->push_back(e);
      node->entries[i] = nullptr;
    }
  }
}

}  // namespace

B_Node* walk_son(const WalkKeys& walk, B_Entry* e) {
  B_Node* child = e->get_son();
  if (walk.checked) walk.index->note_search_node(*child);
  return child;
}

GrowLists::~GrowLists() {
  for (DeferredLeaf& v : V) delete v.node;
  for (B_Entry* e : W) {
    if (e == nullptr) continue;
    e->close();
    delete e;
  }
}

void GrowLists::remove_empty_nodes() {
  size_t kept = 0;
  for (size_t i = 0; i < V.size(); ++i) {
    if (V[i].node->num_entries == 0) {
      delete V[i].node;
      continue;
    }
    // A leaf moved onto itself would lose its kept cells.
    if (kept != i) V[kept] = std::move(V[i]);
    ++kept;
  }
  V.resize(kept);
}

CellEnumPlan box_walk_plan(const WalkKeys& walk) {
  CellEnumPlan s;
  s.keys = walk.keys;
  s.cell_bounds = true;
  s.remove = true;
  s.volume = VolumeHold::kDouble;
  s.cell_bound = walk.cell_bound;
  s.rule = EnumRule::kEntriesAboveVolume;
  return s;
}

CellEnumPlan ring_walk_plan(const WalkKeys& walk) {
  CellEnumPlan s;
  s.keys = walk.keys;
  s.cell_bounds = false;
  s.remove = true;
  s.cell_bound = walk.cell_bound;
  s.rule = EnumRule::kEntriesAboveRing;
  if (walk.keys == CurveKeys::kHilbert) {
    s.volume = VolumeHold::kDouble;
    s.ring_limit = 100000.0;
  } else {
    s.volume = VolumeHold::kCapped;
  }
  return s;
}

void box_walk(const WalkKeys& keys, B_Node* node, DeferredLeaves* V,
              DeferredEntries* W, std::vector<kNNEntry>& C, const int32_t* lo,
              const int32_t* hi, bool inside, LeafCells* cells) {
  const Walk w{keys, grid_of(*keys.index), box_walk_plan(keys), 0};
  walk(w, node, V, W, C, lo, hi, inside, cells);
}

void ring_walk(const WalkKeys& keys, B_Node* node, DeferredLeaves* V,
               DeferredEntries* W, std::vector<kNNEntry>& C, const int32_t* lo,
               const int32_t* hi, bool inside, int32_t m, LeafCells* cells) {
  const Walk w{keys, grid_of(*keys.index), ring_walk_plan(keys), m};
  walk(w, node, V, W, C, lo, hi, inside, cells);
}

ViewWalk::ViewWalk(const WalkKeys& keys, GrowViews& g, bool ring, int32_t m)
    : keys_(keys),
      g_(g),
      grid_(grid_of(*keys.index)),
      plan_(ring ? ring_walk_plan(keys) : box_walk_plan(keys)),
      m_(m),
      checks_(keys.checked && keys.keys == CurveKeys::kHilbert) {}

void ViewWalk::check(const int32_t* cell, int32_t block, int32_t slot) const {
  if (checks_) keys_.index->check_decoded_cell(cell, block, slot);
}

const int32_t* ViewWalk::cells(NodeImages::Node& node) const {
  return image_cells(grid_, keys_.keys, node);
}

LeafEntries ViewWalk::entries(NodeImages::Node& leaf) const {
  return leaf_entries(grid_, keys_.keys, leaf);
}

NodeImages::Node& ViewWalk::child(const NodeImages::Node& node, int32_t slot) {
  SearchState& state = keys_.index->search_state();
  NodeImages::Node& c = state.child(node, slot);
  if (keys_.checked) state.note_block(c.block);
  return c;
}

int32_t ViewWalk::defer(NodeImages::Node& leaf, const int32_t* lo,
                        const int32_t* hi) {
  g_.V.push_back(ViewLeaf{&leaf, lo, hi, g_.marks.add(entries(leaf)), 0});
  return static_cast<int32_t>(g_.V.size() - 1);
}

void ViewWalk::walk(NodeImages::Node& node, const int32_t* lo,
                    const int32_t* hi, bool inside, int32_t leaf) {
  const int32_t n = grid_.n;
  if (node.level == 0) {
    const LeafEntries e = entries(node);
    if (!inside) {
      ViewLeaf& v = g_.V[static_cast<size_t>(leaf)];
      // Its first walk: each cell checked, unless an earlier search checked
      // them all in this image.
      if (g_.marks.left(v.marks) == e.count && !node.checked) {
        for (int32_t i = 0; i < e.count; ++i)
          check(e.cells + static_cast<size_t>(i) * n, node.block, i);
        node.checked = checks_;
      }
      g_.marks.collect(v.marks, plan_, e, v.box_lo, v.box_hi, lo, hi, m_,
                       g_.C);
      return;
    }
    int32_t c[32];
    for (int32_t d = 0; d < n; ++d)
      c[d] = static_cast<int32_t>((int64_t{lo[d]} + hi[d]) / 2);
    const bool check_all = plan_.cell_bounds && !node.checked;
    for (int32_t i = 0; i < e.count; ++i) {
      kNNEntry entry;
      entry.ref = e.addr[i];
      entry.id = e.son[i];
      if (plan_.cell_bounds) {
        const int32_t* cell = e.cells + static_cast<size_t>(i) * n;
        if (check_all) check(cell, node.block, i);
        entry.bound = keys_.index->linf_distance(c, cell);
      }
      g_.C.push_back(entry);
    }
    if (check_all) node.checked = checks_;
    return;
  }
  const int32_t* boxes = inside ? nullptr : cells(node);
  const bool check_all = !inside && !node.checked;
  for (int32_t i = 0; i < node.count; ++i) {
    if (inside) {
      walk(child(node, i), lo, hi, true);
      continue;
    }
    const int32_t* bmin = boxes + static_cast<size_t>(2 * i) * n;
    const int32_t* bmax = bmin + n;
    if (check_all) {
      check(bmin, node.block, i);
      check(bmax, node.block, i);
    }
    const int32_t rel = box_relation(lo, hi, bmin, bmax, n);
    if (rel == 0) {
      walk(child(node, i), lo, hi, true);
    } else if (rel == 1 && node.level == 1) {
      NodeImages::Node& c = child(node, i);
      walk(c, lo, hi, false, defer(c, bmin, bmax));
    } else if (rel == 1) {
      g_.at.push_back(i);
      walk(child(node, i), lo, hi, false);
      g_.at.pop_back();
    } else {
      const uint32_t path = static_cast<uint32_t>(g_.paths.size());
      g_.paths.insert(g_.paths.end(), g_.at.begin(), g_.at.end());
      g_.paths.push_back(i);
      g_.W.push_back(ViewEntry{&node, i, 0, path,
                               static_cast<int32_t>(g_.at.size() + 1)});
    }
  }
  if (check_all) node.checked = checks_;
}

#include "index/grow_walks.h"

#include "index/metric_index.h"
#include "index/search_state.h"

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

void GrowViews::begin(const int32_t* qcell, int32_t n) {
  V.clear();
  W.clear();
  paths.clear();
  w_queue.clear();
  v_queue.clear();
  C.clear();
  at.clear();
  marks.begin(qcell, n);
}

GrowWalk::GrowWalk(const WalkKeys& keys, SearchState& state, bool ring,
                   int32_t m)
    : keys_(keys),
      state_(state),
      g_(state.grow_views()),
      grid_(grid_of(*keys.index)),
      plan_(ring ? ring_walk_plan(keys) : box_walk_plan(keys)),
      m_(m),
      checks_(keys.checked && keys.keys == CurveKeys::kHilbert) {}

void GrowWalk::check(const int32_t* cell, int32_t block, int32_t slot) const {
  if (checks_) state_.check_decoded_cell(cell, block, slot);
}

const int32_t* GrowWalk::cells(NodeImages::Node& node) const {
  return image_cells(grid_, keys_.keys, node);
}

LeafEntries GrowWalk::entries(NodeImages::Node& leaf) const {
  return leaf_entries(grid_, keys_.keys, leaf);
}

NodeImages::Node& GrowWalk::child(const NodeImages::Node& node, int32_t slot) {
  NodeImages::Node& c = state_.child(node, slot);
  if (keys_.checked) state_.note_block(c.block);
  return c;
}

int32_t GrowWalk::defer(NodeImages::Node& leaf, const int32_t* lo,
                        const int32_t* hi) {
  g_.V.push_back(ViewLeaf{&leaf, lo, hi, g_.marks.add(entries(leaf)), 0});
  return static_cast<int32_t>(g_.V.size() - 1);
}

void GrowWalk::walk_entry(ViewEntry e, const int32_t* lo, const int32_t* hi) {
  const int32_t n = grid_.n;
  const int32_t* box = cells(*e.node) + static_cast<size_t>(2 * e.slot) * n;
  if (box_relation(lo, hi, box, box + n, n) == 0) {
    walk(child(*e.node, e.slot), lo, hi, true);
  } else if (e.node->level == 1) {
    NodeImages::Node& leaf = child(*e.node, e.slot);
    walk(leaf, lo, hi, false, defer(leaf, box, box + n));
  } else {
    g_.at.assign(g_.paths.begin() + e.path,
                 g_.paths.begin() + e.path + e.depth);
    walk(child(*e.node, e.slot), lo, hi, false);
  }
}

void GrowWalk::walk(NodeImages::Node& node, const int32_t* lo,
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

#include "index/cell_enum.h"

#include <algorithm>
#include <climits>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "index/hilbert.h"
#include "index/metric_index.h"
#include "index/zorder.h"

// The enumeration path is computed without listing the cells: an entry
// matches an enumerated cell exactly when its key is the key of a cell of the
// clipped box outside the exclusion box. Keys of cells in [0, cell_bound] are
// whole curve codes (cell_bound < 2^bits), so that holds exactly when the
// entry's key is the key of its decoded cell (LeafCells::keyed) and that cell
// lies in the clipped box and not in the exclusion box. Testing each entry
// gives the merge's entries in the merge's order (ascending key is slot
// order) without building (volume) tuples and keys.
//
// Both paths report only entries within h of c when the box is [c - h,
// c + h]; with kept distances such a call tests only those entries.

namespace {

struct Centre {
  int32_t c[32];
  int32_t h;
};

Centre centre_of(const int32_t* lo, const int32_t* hi, int32_t n) {
  Centre q;
  for (int32_t d = 0; d < n; ++d)
    q.c[d] = static_cast<int32_t>((int64_t{lo[d]} + hi[d]) / 2);
  q.h = n > 0 ? static_cast<int32_t>((int64_t{hi[0]} - lo[0]) / 2) : 0;
  return q;
}

int32_t linf(const int32_t* a, const int32_t* b, int32_t n) {
  int32_t m = 0;
  for (int32_t d = 0; d < n; ++d) {
    int32_t v = a[d] > b[d] ? a[d] - b[d] : b[d] - a[d];
    if (v > m) m = v;
  }
  return m;
}

// [lo, hi] = [c - h, c + h]: no cell of it lies farther than h from c.
bool symmetric(const int32_t* lo, const int32_t* hi, const Centre& q,
               int32_t n) {
  for (int32_t d = 0; d < n; ++d)
    if (int64_t{hi[d]} - lo[d] != 2 * int64_t{q.h}) return false;
  return true;
}

LeafCells& cells_of(const CellGrid& grid, CurveKeys keys, const B_Node& leaf,
                    LeafCells* given, LeafCells& local) {
  LeafCells& cells = given != nullptr ? *given : local;
  if (!cells.filled || cells.id_at_slot.size() !=
                           static_cast<size_t>(std::max(leaf.num_entries, 0)))
    decode_leaf_cells(grid, keys, leaf, cells);
  return cells;
}

bool kept_for(const LeafCells& cells, const int32_t* c, int32_t n) {
  return cells.centre.size() == static_cast<size_t>(n) &&
         std::equal(c, c + n, cells.centre.begin());
}

// Keeps the distances of the leaf's entries to c.
void keep_dists(LeafCells& cells, const int32_t* c, int32_t n) {
  if (kept_for(cells, c, n)) return;
  cells.centre.assign(c, c + n);
  cells.dist.assign(cells.keyed.size(), 0);
  cells.order.clear();
  for (int32_t id : cells.id_at_slot) {
    cells.dist[id] = linf(c, &cells.cells[size_t(id) * n], n);
    cells.order.push_back(int64_t{cells.dist[id]} << 32 | id);
  }
  std::sort(cells.order.begin(), cells.order.end());
  cells.next = 0;
  cells.near.clear();
}

// Moves the entries within h into `near`.
void reach(LeafCells& cells, int32_t h) {
  while (cells.next < cells.order.size() &&
         (cells.order[cells.next] >> 32) <= h)
    cells.near.push_back(static_cast<int32_t>(cells.order[cells.next++]));
}

int32_t nearest(const LeafCells& cells) {
  int32_t m = cells.next < cells.order.size()
                  ? static_cast<int32_t>(cells.order[cells.next] >> 32)
                  : INT32_MAX;
  for (int32_t id : cells.near) m = std::min(m, cells.dist[id]);
  return m;
}

// What the paths test of one entry.
struct Test {
  int32_t n;
  const int32_t* cells;  // n per id
  const uint8_t* keyed;  // by id; null: every entry is keyed
  const Centre& q;
  bool enumerate;
  bool ring;
  const int32_t *clo, *chi, *ilo, *ihi;
  const int32_t* dist;  // kept distances by id, or null

  // -1 when the entry is not reported, else its distance to c.
  int32_t operator()(int32_t id) const {
    const int32_t* cell = &cells[size_t(id) * n];
    const int32_t g = dist != nullptr ? dist[id] : linf(q.c, cell, n);
    if (!enumerate) return g <= q.h ? g : -1;
    if ((keyed != nullptr && !keyed[id]) || !point_in_box(cell, clo, chi, n))
      return -1;
    if (ring && point_in_box(cell, ilo, ihi, n)) return -1;
    return g;
  }
};

// The clipped boxes of a leaf walk and its choice between enumeration and
// scan, from the leaf's entry count alone.
struct Clip {
  bool empty = false;
  bool enumerate = false;
  bool ring = false;
  int32_t clo[32], chi[32], ilo[32], ihi[32];
};

Clip clip_leaf(const CellEnumPlan& plan, int32_t n, int32_t count,
               const int32_t* leaf_lo, const int32_t* leaf_hi,
               const int32_t* lo, const int32_t* hi, int32_t m) {
  Clip c;
  c.ring = plan.rule == EnumRule::kEntriesAboveRing;
  double outer = 1.0, inner = 1.0;
  for (int32_t d = 0; d < n; ++d) {
    int64_t a = lo[d], b = hi[d];
    if (leaf_lo != nullptr) {
      a = std::max<int64_t>(a, leaf_lo[d]);
      b = std::min<int64_t>(b, leaf_hi[d]);
    }
    a = std::max<int64_t>(a, 0);
    b = std::min<int64_t>(b, plan.cell_bound);
    c.clo[d] = static_cast<int32_t>(a);
    c.chi[d] = static_cast<int32_t>(b);
    if (b < a) c.empty = true;
    if (plan.volume == VolumeHold::kDouble || outer <= kCapVolume)
      outer *= static_cast<double>(b - a + 1);
    if (!c.ring) continue;
    const int64_t il = int64_t{lo[d]} + m, ih = int64_t{hi[d]} - m;
    c.ilo[d] = static_cast<int32_t>(std::clamp<int64_t>(il, INT32_MIN, INT32_MAX));
    c.ihi[d] = static_cast<int32_t>(std::clamp<int64_t>(ih, INT32_MIN, INT32_MAX));
    int64_t ta = il, tb = ih;
    if (leaf_lo != nullptr) {
      ta = std::max<int64_t>(ta, leaf_lo[d]);
      tb = std::min<int64_t>(tb, leaf_hi[d]);
    }
    ta = std::max<int64_t>(ta, 0);
    tb = std::min<int64_t>(tb, plan.cell_bound);
    inner *= static_cast<double>(tb - ta + 1);
  }
  if (c.empty) return c;
  const double entries = count;
  if (!c.ring) {
    c.enumerate = entries > outer;
  } else {
    c.enumerate = entries > outer - inner;
    if (plan.ring_limit > 0 && outer > plan.ring_limit) c.enumerate = false;
    if (plan.volume == VolumeHold::kCapped && outer > kCapVolume)
      c.enumerate = false;
  }
  return c;
}

LeafPath path_of(const Clip& c) {
  return c.empty       ? LeafPath::kEmpty
         : c.enumerate ? LeafPath::kEnumerated
                       : LeafPath::kScanned;
}

Test test_of(const Clip& c, int32_t n, const int32_t* cells,
             const uint8_t* keyed, const Centre& q, const int32_t* dist) {
  return Test{n,     cells, keyed, q,     c.enumerate, c.ring,
              c.clo, c.chi, c.ilo, c.ihi, dist};
}

void report(std::vector<kNNEntry>& out, int32_t addr, int32_t son,
            int32_t bound) {
  kNNEntry e;
  e.ref = addr;
  e.bound = bound;
  e.level = 0;
  e.id = son;
  out.push_back(e);
}

void report(std::vector<kNNEntry>& out, const LeafCells& cells, int32_t id,
            int32_t bound) {
  report(out, cells.addr[id], cells.son[id], bound);
}

// Every entry of the leaf in slot order.
void pass(const CellEnumPlan& plan, const B_Node& leaf, const LeafCells& cells,
          const Test& test, std::vector<kNNEntry>& out,
          std::vector<int32_t>& slots) {
  for (int32_t i = 0; i < leaf.num_entries; ++i) {
    const int32_t id = cells.id_at_slot[i];
    const int32_t g = test(id);
    if (g < 0) continue;
    report(out, cells, id, plan.cell_bounds ? g : 0);
    slots.push_back(i);
  }
}

// Only the entries within h, with kept distances (reach has run).
void pass_near(const CellEnumPlan& plan, LeafCells& cells, const Test& test, std::vector<kNNEntry>& out,
               std::vector<int32_t>& slots) {
  std::vector<int32_t> hits;
  for (int32_t id : cells.near)
    if (test(id) >= 0) hits.push_back(id);
  if (hits.empty()) return;
  std::sort(hits.begin(), hits.end());  // slot order
  auto slot = cells.id_at_slot.begin();
  for (int32_t id : hits) {
    slot = std::lower_bound(slot, cells.id_at_slot.end(), id);
    const int32_t i = static_cast<int32_t>(slot - cells.id_at_slot.begin());
    report(out, cells, id, plan.cell_bounds ? cells.dist[id] : 0);
    slots.push_back(i);
  }
  if (plan.remove)
    std::erase_if(cells.near, [&](int32_t id) {
      return std::binary_search(hits.begin(), hits.end(), id);
    });
}

void drop_slots(B_Node& leaf, const std::vector<int32_t>& slots,
                LeafCells* cells) {
  if (slots.empty()) return;
  const int32_t count = leaf.num_entries;
  const bool follow = cells != nullptr && cells->filled &&
                      cells->id_at_slot.size() == static_cast<size_t>(count);
  // The kept entries move down in order, a run between two removed slots at
  // a time; the removed ones go to the spare slots behind them, where the
  // node still owns them.
  std::vector<B_Entry*> removed;
  removed.reserve(slots.size());
  int32_t w = slots[0];
  for (size_t j = 0; j < slots.size(); ++j) {
    removed.push_back(leaf.entries[slots[j]]);
    const int32_t from = slots[j] + 1;
    const int32_t to = j + 1 < slots.size() ? slots[j + 1] : count;
    std::copy(leaf.entries + from, leaf.entries + to, leaf.entries + w);
    if (follow)
      std::copy(cells->id_at_slot.begin() + from,
                cells->id_at_slot.begin() + to, cells->id_at_slot.begin() + w);
    w += to - from;
  }
  std::copy(removed.begin(), removed.end(), leaf.entries + w);
  leaf.num_entries = w;
  if (follow) cells->id_at_slot.resize(w);
}

}  // namespace

CellGrid grid_of(const MetricIndex& index) {
  CellGrid g;
  g.n = index.num_piv;
  g.keysize = index.tree->keysize;
  g.bits = index.bits;
  return g;
}

void decode_leaf_cells(const CellGrid& grid, CurveKeys keys,
                       const B_Node& leaf, LeafCells& cells,
                       const MetricIndex* index) {
  const int32_t n = grid.n, ks = grid.keysize;
  const size_t count = leaf.num_entries > 0 ? leaf.num_entries : 0;
  cells.cells.resize(count * n);
  cells.keyed.assign(count, 1);
  cells.addr.resize(count);
  cells.son.resize(count);
  cells.id_at_slot.resize(count);
  for (size_t i = 0; i < count; ++i) cells.id_at_slot[i] = static_cast<int32_t>(i);
  cells.filled = true;
  cells.centre.clear();
  // Z-order keys leave the top 32 * keysize - n * bits bits of word 0 unused.
  const int32_t spare = 32 * ks - n * grid.bits;
  const uint32_t spare_mask =
      spare <= 0 ? 0u : spare >= 32 ? ~0u : ~0u << (32 - spare);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t* key = leaf.entries[i]->key;
    cells.addr[i] = leaf.entries[i]->obj_addr;
    cells.son[i] = leaf.entries[i]->son;
    int32_t* cell = &cells.cells[i * n];
    if (keys == CurveKeys::kHilbert && index != nullptr) {
      const int32_t* kept =
          index->slot_cell(leaf.block, static_cast<int32_t>(i), 0, key);
      std::copy(kept, kept + n, cell);
    } else if (keys == CurveKeys::kHilbert) {
      decode_key(cell, key, ks, n);
    } else {
      zorder_decode(cell, key, n, grid.bits);
      cells.keyed[i] = (key[0] & spare_mask) == 0;
    }
  }
}

int32_t leaf_min_dist(const CellGrid& grid, CurveKeys keys, const B_Node& leaf,
                      LeafCells& cells, const int32_t* centre) {
  LeafCells unused;
  cells_of(grid, keys, leaf, &cells, unused);
  keep_dists(cells, centre, grid.n);
  return nearest(cells);
}

void leaf_cell_box(const CellGrid& grid, CurveKeys keys, const B_Node& leaf,
                   int32_t cell_bound, int32_t* lo, int32_t* hi) {
  const int32_t n = grid.n;
  const int32_t count = std::max(leaf.num_entries, 0);
  std::vector<int32_t> cells(static_cast<size_t>(count) * n);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t* key = leaf.entries[i]->key;
    int32_t* cell = &cells[static_cast<size_t>(i) * n];
    if (keys == CurveKeys::kHilbert)
      decode_key(cell, key, grid.keysize, n);
    else
      zorder_decode(cell, key, n, grid.bits);
  }
  cell_box(cells.data(), count, n, cell_bound, lo, hi);
}

void cell_box(const int32_t* cells, int32_t count, int32_t n,
              int32_t cell_bound, int32_t* lo, int32_t* hi) {
  std::fill(lo, lo + n, cell_bound);
  std::fill(hi, hi + n, 0);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t* cell = cells + static_cast<size_t>(i) * n;
    for (int32_t d = 0; d < n; ++d) {
      lo[d] = std::min(lo[d], cell[d]);
      hi[d] = std::max(hi[d], cell[d]);
    }
  }
}

void remove_leaf_entries(B_Node& leaf, const std::vector<int32_t>& slots,
                         LeafCells* cells) {
  if (slots.empty()) return;
  // Removals that did not go through the kept distances leave them stale.
  if (cells != nullptr) cells->centre.clear();
  drop_slots(leaf, slots, cells);
}

void scan_leaf(const CellEnumPlan& plan, const CellGrid& grid, B_Node& leaf,
               const int32_t* lo, const int32_t* hi,
               std::vector<kNNEntry>& out, LeafCells* given) {
  LeafCells local;
  const LeafCells& cells = cells_of(grid, plan.keys, leaf, given, local);
  const Centre q = centre_of(lo, hi, grid.n);
  const Test test{grid.n,  cells.cells.data(), cells.keyed.data(), q,
                  false,   false,              nullptr,            nullptr,
                  nullptr, nullptr,            nullptr};
  std::vector<int32_t> slots;
  pass(plan, leaf, cells, test, out, slots);
  if (plan.remove) remove_leaf_entries(leaf, slots, given);
}

LeafPath collect_leaf(const CellEnumPlan& plan, const CellGrid& grid,
                      B_Node& leaf, const int32_t* leaf_lo,
                      const int32_t* leaf_hi, const int32_t* lo,
                      const int32_t* hi, int32_t m, std::vector<kNNEntry>& out,
                      LeafCells* given) {
  const int32_t n = grid.n;
  const Clip clip =
      clip_leaf(plan, n, leaf.num_entries, leaf_lo, leaf_hi, lo, hi, m);
  if (clip.empty) return LeafPath::kEmpty;

  LeafCells local;
  LeafCells& cells = cells_of(grid, plan.keys, leaf, given, local);
  const Centre q = centre_of(lo, hi, n);
  std::vector<int32_t> slots;
  if (given != nullptr && symmetric(lo, hi, q, n)) {
    keep_dists(cells, q.c, n);
    reach(cells, q.h);
    const Test test = test_of(clip, n, cells.cells.data(), cells.keyed.data(),
                              q, cells.dist.data());
    pass_near(plan, cells, test, out, slots);
    if (plan.remove) drop_slots(leaf, slots, given);
    return path_of(clip);
  }
  const int32_t* dist =
      given != nullptr && kept_for(cells, q.c, n) ? cells.dist.data() : nullptr;
  const Test test =
      test_of(clip, n, cells.cells.data(), cells.keyed.data(), q, dist);
  pass(plan, leaf, cells, test, out, slots);
  if (plan.remove) remove_leaf_entries(leaf, slots, given);
  return path_of(clip);
}

const int32_t* image_cells(const CellGrid& grid, CurveKeys keys,
                           NodeImages::Node& node) {
  if (keys == CurveKeys::kHilbert)
    return NodeImages::decoded_cells(node, grid.n, grid.keysize);
  return NodeImages::zorder_cells(node, grid.n, grid.keysize, grid.bits);
}

LeafEntries leaf_entries(const CellGrid& grid, CurveKeys keys,
                         NodeImages::Node& leaf) {
  LeafEntries e;
  e.count = leaf.count;
  e.cells = image_cells(grid, keys, leaf);
  e.keyed = keys == CurveKeys::kZorder ? leaf.keyed.data() : nullptr;
  e.addr = leaf.obj_addr.data();
  e.son = leaf.son.data();
  return e;
}

LeafPath collect_leaf(const CellEnumPlan& plan, const CellGrid& grid,
                      const LeafEntries& leaf, const int32_t* leaf_lo,
                      const int32_t* leaf_hi, const int32_t* lo,
                      const int32_t* hi, int32_t m,
                      std::vector<kNNEntry>& out) {
  const int32_t n = grid.n;
  const Clip clip =
      clip_leaf(plan, n, leaf.count, leaf_lo, leaf_hi, lo, hi, m);
  if (clip.empty) return LeafPath::kEmpty;
  const Centre q = centre_of(lo, hi, n);
  const Test test = test_of(clip, n, leaf.cells, leaf.keyed, q, nullptr);
  for (int32_t i = 0; i < leaf.count; ++i) {
    const int32_t g = test(i);
    if (g >= 0) report(out, leaf.addr[i], leaf.son[i], plan.cell_bounds ? g : 0);
  }
  return path_of(clip);
}

void LeafMarks::begin(const int32_t* centre, int32_t n) {
  n_ = n;
  std::copy(centre, centre + n, centre_);
  leaves_.clear();
  removed_.clear();
  dist_.clear();
  ahead_.clear();
  near_.clear();
}

int32_t LeafMarks::add(const LeafEntries& leaf) {
  const int32_t count = std::max(leaf.count, 0);
  const size_t at = dist_.size();
  removed_.resize(at + count, 0);
  dist_.resize(at + count);
  ahead_.resize(at + count);
  near_.resize(at + count);
  int32_t least = INT32_MAX;
  // The distances with the pivot count fixed where it is small, so that the
  // loop over the coordinates unrolls.
  auto fill = [&](auto dims) {
    const int32_t n = dims();
    for (int32_t i = 0; i < count; ++i) {
      const int32_t* cell = &leaf.cells[size_t(i) * n];
      int32_t g = 0;
      for (int32_t d = 0; d < n; ++d)
        g = std::max(g, std::abs(cell[d] - centre_[d]));
      dist_[at + i] = g;
      ahead_[at + i] = int64_t{g} << 32 | i;
      least = std::min(least, g);
    }
  };
  switch (n_) {
    case 3: fill([] { return 3; }); break;
    case 4: fill([] { return 4; }); break;
    case 5: fill([] { return 5; }); break;
    case 6: fill([] { return 6; }); break;
    default: fill([this] { return n_; }); break;
  }
  leaves_.push_back(Leaf{at, count, count, count, 0, 0, least, false});
  return static_cast<int32_t>(leaves_.size() - 1);
}

int32_t LeafMarks::nearest(int32_t at) const {
  const Leaf& f = leaves_[at];
  int32_t m = f.ahead == 0 ? INT32_MAX
              : f.sorted   ? static_cast<int32_t>(ahead_[f.at + f.head] >> 32)
                           : f.ahead_min;
  for (int32_t j = 0; j < f.near; ++j)
    m = std::min(m, dist_[f.at + near_[f.at + j]]);
  return m;
}

void LeafMarks::reach(Leaf& f, int32_t h) {
  int64_t* ahead = ahead_.data() + f.at + f.head;
  int32_t* near = near_.data() + f.at;
  if (!f.sorted) {
    if (f.ahead == 0 || f.ahead_min > h) return;
    if (f.ahead == f.count) {
      // The first search: a pass that keeps the others in place.
      int32_t kept = 0, least = INT32_MAX;
      for (int32_t j = 0; j < f.ahead; ++j) {
        const int32_t g = static_cast<int32_t>(ahead[j] >> 32);
        if (g <= h) {
          near[f.near++] = static_cast<int32_t>(ahead[j]);
        } else {
          ahead[kept++] = ahead[j];
          least = std::min(least, g);
        }
      }
      f.ahead = kept;
      f.ahead_min = least;
      return;
    }
    std::sort(ahead, ahead + f.ahead);
    f.sorted = true;
  }
  int32_t j = 0;
  while (j < f.ahead && (ahead[j] >> 32) <= h)
    near[f.near++] = static_cast<int32_t>(ahead[j++]);
  f.head += j;
  f.ahead -= j;
}

LeafPath LeafMarks::collect(int32_t at, const CellEnumPlan& plan,
                            const LeafEntries& leaf, const int32_t* leaf_lo,
                            const int32_t* leaf_hi, const int32_t* lo,
                            const int32_t* hi, int32_t m,
                            std::vector<kNNEntry>& out) {
  Leaf& f = leaves_[at];
  const Clip clip = clip_leaf(plan, n_, f.left, leaf_lo, leaf_hi, lo, hi, m);
  if (clip.empty) return LeafPath::kEmpty;
  const Centre q = centre_of(lo, hi, n_);
  // The entries now within h join the near ones.
  reach(f, q.h);
  int32_t* near = near_.data() + f.at;
  const int32_t* dist = dist_.data() + f.at;
  const Test test = test_of(clip, n_, leaf.cells, leaf.keyed, q, dist);
  hits_.clear();
  for (int32_t j = 0; j < f.near; ++j)
    if (test(near[j]) >= 0) hits_.push_back(near[j]);
  if (hits_.empty()) return path_of(clip);
  std::sort(hits_.begin(), hits_.end());  // slot order
  for (int32_t id : hits_)
    report(out, leaf.addr[id], leaf.son[id], plan.cell_bounds ? dist[id] : 0);
  if (!plan.remove) return path_of(clip);
  uint8_t* removed = removed_.data() + f.at;
  for (int32_t id : hits_) removed[id] = 1;
  f.near = static_cast<int32_t>(
      std::remove_if(near, near + f.near, [&](int32_t id) { return removed[id]; }) -
      near);
  f.left -= static_cast<int32_t>(hits_.size());
  return path_of(clip);
}

void LeafMarks::report_left(int32_t at, const LeafEntries& leaf,
                            std::vector<kNNEntry>& out) const {
  const Leaf& f = leaves_[at];
  for (int32_t i = 0; i < f.count; ++i)
    if (!removed_[f.at + i]) report(out, leaf.addr[i], leaf.son[i], 0);
}

void cell_product(const std::vector<int32_t>* values, int32_t n,
                  std::vector<int32_t>& tuples) {
  if (n <= 0) return;
  for (int32_t d = 0; d < n; ++d)
    if (values[d].empty()) return;
  // An odometer over the lists, the last dimension turning fastest.
  std::vector<size_t> at(n, 0);
  for (;;) {
    for (int32_t d = 0; d < n; ++d) tuples.push_back(values[d][at[d]]);
    int32_t d = n - 1;
    while (d >= 0 && ++at[d] == values[d].size()) at[d--] = 0;
    if (d < 0) return;
  }
}

void offset_product(const std::vector<int32_t>& values, int32_t n,
                    std::vector<int32_t>& tuples) {
  std::vector<std::vector<int32_t>> lists(n > 0 ? n : 0, values);
  cell_product(lists.data(), n, tuples);
}

int32_t box_relation(const int32_t* alo, const int32_t* ahi,
                     const int32_t* blo, const int32_t* bhi, int32_t n) {
  int32_t covered = 0;
  for (int32_t d = 0; d < n; ++d) {
    if (blo[d] >= alo[d] && bhi[d] <= ahi[d]) ++covered;
    if (bhi[d] < alo[d] || blo[d] > ahi[d]) return -1;
  }
  return covered == n ? 0 : 1;
}

bool point_in_box(const int32_t* p, const int32_t* lo, const int32_t* hi,
                  int32_t n) {
  for (int32_t d = 0; d < n; ++d)
    if (p[d] < lo[d] || p[d] > hi[d]) return false;
  return true;
}

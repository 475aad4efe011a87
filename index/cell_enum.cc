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
// entry's key is the key of its decoded cell (LeafEntries::keyed) and that cell
// lies in the clipped box and not in the exclusion box. Testing each entry
// gives the merge's entries in the merge's order (ascending key is slot
// order) without building (volume) tuples and keys.
//
// Both paths report only entries within h of c when the box is [c - h,
// c + h]; with kept distances such a call tests only those entries.

namespace {

// The fixed arrays here and in Clip limit the number of dimensions to 32.
struct Centre {
  int32_t c[32];
  int32_t h;
};

// h comes from dimension 0 alone, so it describes the whole box just when symmetric agrees. The
// sums are 64-bit to avoid overflow. For [2, 8] the centre is 5 and h is 3; for [2, 7] they round
// down to 4 and 2, and symmetric then refuses the box because 5 is not 2 * 2.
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
    // The scan decides on distance alone and never reads the boxes, which is why scan_leaf can
    // pass null for them.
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

// Compares the entry count with the number of cells to enumerate. Example with a ring: a box [2,
// 8] in two dimensions and m = 1 has 49 cells, the exclusion box [3, 7] has 25, so 24 remain; a
// leaf of 30 entries is enumerated and one of 24 is scanned, as long as no limit of the plan
// interferes.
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
    // Unless the hold is kDouble, multiplying stops once the product has passed kCapVolume; the
    // value is then a partial product that is already above the cap.
    if (plan.volume == VolumeHold::kDouble || outer <= kCapVolume)
      outer *= static_cast<double>(b - a + 1);
    if (!c.ring) continue;
    const int64_t il = int64_t{lo[d]} + m, ih = int64_t{hi[d]} - m;
    // The exclusion bounds are computed in 64 bits and clamped so that narrowing cannot wrap. They
    // stay unclipped by the leaf box, since Test consults them after the clipped box; the clipped
    // ta and tb serve the cell count.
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

// The Test points into c and refers to q, so both must live as long as it does.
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

}  // namespace

CellGrid grid_of(const MetricIndex& index) {
  CellGrid g;
  g.n = index.num_piv;
  g.keysize = index.tree->keysize;
  g.bits = index.bits;
  return g;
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
  // Starts from an inverted box that the cells widen. With no cells it stays inverted, and for a
  // cell_bound above 0 clip_leaf then finds the leaf empty.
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

// Starts a new query centre and forgets the added leaves, so indices returned by earlier add calls
// become invalid.
void LeafMarks::begin(const int32_t* centre, int32_t n) {
  n_ = n;
  std::copy(centre, centre + n, centre_);
  leaves_.clear();
  removed_.clear();
  dist_.clear();
  ahead_.clear();
  near_.clear();
}

// Each leaf gets a run of `count` places at the same offset in the shared arrays, and the returned
// index names it in later calls. Its entries begin unsorted and not yet reached.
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
  // Before sorting, the least distance ahead is held in ahead_min; afterwards it is read from the
  // head of the sorted run.
  int32_t m = f.ahead == 0 ? INT32_MAX
              : f.sorted   ? static_cast<int32_t>(ahead_[f.at + f.head] >> 32)
                           : f.ahead_min;
  for (int32_t j = 0; j < f.near; ++j)
    m = std::min(m, dist_[f.at + near_[f.at + j]]);
  return m;
}

// Sorting is put off until a second search needs entries, so a leaf searched once costs a single
// linear pass. With distances 4, 1, 7, 3 and h = 3, ids 1 and 3 become near and ahead_min is 4. A
// later h = 5 sorts the remaining two, moves id 0 and leaves the entry at distance 7 ahead.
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

// The box must be centred on the point given to begin, because the stored distances are measured
// from there and only near entries are tested. The node is not changed: f.left stands in for its
// entry count when the path is chosen.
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
  // Hits come from the near list, so dropping them there is enough to keep them from being
  // reported again.
  f.near = static_cast<int32_t>(
      std::remove_if(near, near + f.near, [&](int32_t id) { return removed[id]; }) -
      near);
  f.left -= static_cast<int32_t>(hits_.size());
  return path_of(clip);
}

// Lists what no collect has removed, in id order and with a bound of 0.
void LeafMarks::report_left(int32_t at, const LeafEntries& leaf,
                            std::vector<kNNEntry>& out) const {
  const Leaf& f = leaves_[at];
  for (int32_t i = 0; i < f.count; ++i)
    if (!removed_[f.at + i]) report(out, leaf.addr[i], leaf.son[i], 0);
}

// Appends to `tuples` without clearing it. The lists {1, 2} and {5, 6} add 1 5, 1 6, 2 5, 2 6; one
// empty list makes the product empty.
void cell_product(const std::vector<int32_t>* values, int32_t n,
                  std::vector<int32_t>& tuples) {
  if (n <= 0) return;
  for (int32_t d = 0; d < n; ++d)
    if (values[d].empty()) return;
  // An odometer over the lists, the last dimension turning fastest.
  std::vector<size_t> at(n, 0);
  for (;;) {
    for (int32_t d = 0; d < n; ++d) tuples.push_back(values[d][at[d]]);
    // A position that reaches its list's end returns to 0 and carries to the dimension before it;
    // a carry out of dimension 0 ends the walk.
    int32_t d = n - 1;
    while (d >= 0 && ++at[d] == values[d].size()) at[d--] = 0;
    if (d < 0) return;
  }
}

// Uses the same list in every dimension, so three values with n = 2 give nine tuples.
void offset_product(const std::vector<int32_t>& values, int32_t n,
                    std::vector<int32_t>& tuples) {
  std::vector<std::vector<int32_t>> lists(n > 0 ? n : 0, values);
  cell_product(lists.data(), n, tuples);
}

// Returns -1 when the boxes are disjoint, 0 when b lies inside a, and 1 for a partial overlap.
// Against a = [0, 9], b = [10, 12] gives -1, [3, 5] gives 0 and [8, 12] gives 1.
int32_t box_relation(const int32_t* alo, const int32_t* ahi,
                     const int32_t* blo, const int32_t* bhi, int32_t n) {
  int32_t covered = 0;
  for (int32_t d = 0; d < n; ++d) {
    if (blo[d] >= alo[d] && bhi[d] <= ahi[d]) ++covered;
    if (bhi[d] < alo[d] || blo[d] > ahi[d]) return -1;
  }
  return covered == n ? 0 : 1;
}

// Both bounds are inclusive.
bool point_in_box(const int32_t* p, const int32_t* lo, const int32_t* hi,
                  int32_t n) {
  for (int32_t d = 0; d < n; ++d)
    if (p[d] < lo[d] || p[d] > hi[d]) return false;
  return true;
}

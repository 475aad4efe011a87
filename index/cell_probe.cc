// Searches over Z-order keys that probe the tree cell by cell: the range
// query over a box of cells and the k nearest neighbours by rings of cells.
//
// The cells are keyed, sorted and looked up in ascending order with the
// tree's exact-match search. A lookup hands back the next greater key that
// the tree holds, and every following key below it is passed over without
// a descent: the tree holds none of them.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "index/cell_enum.h"
#include "index/knn_common.h"
#include "index/metric_index.h"
#include "index/range_bounds.h"
#include "index/zorder.h"
#include "storage/fatal.h"

namespace {

// Ends the program when the (2h + 1)^n offset tuples around a cell would
// pass 2^24.
void check_tuple_count(const char* search, const char* what, int32_t h,
                       int32_t n) {
  const double side = 2.0 * h + 1;
  double count = 1;
  for (int32_t d = 0; d < n && count <= kCapVolume; ++d) count *= side;
  if (count <= kCapVolume) return;
  fatal("MetricIndex::%s - %s %d would list more than 16777216 cells\n",
        search, what, h);
}

// The integers from lo to hi (none when hi < lo).
std::vector<int32_t> span(int64_t lo, int64_t hi) {
  std::vector<int32_t> v(hi >= lo ? size_t(hi - lo + 1) : 0);
  std::iota(v.begin(), v.end(), static_cast<int32_t>(lo));
  return v;
}

// Appends the cells of the box [lo, hi] clipped to [0, top] (n int32 each)
// to `cells`, first dimension slowest.
void box_cells(const int64_t* lo, const int64_t* hi, int32_t n, int64_t top,
               std::vector<int32_t>& cells) {
  std::vector<std::vector<int32_t>> sides(n);
  for (int32_t d = 0; d < n; ++d)
    sides[d] = span(std::max<int64_t>(lo[d], 0), std::min(hi[d], top));
  cell_product(sides.data(), n, cells);
}

// Appends the cells of [0, top]^n at L-infinity distance exactly j from c.
// For j > 0 the shell is cut into slabs, one per dimension d: d at c_d - j
// or c_d + j, the dimensions before d strictly inside, those after it free,
// so that every shell cell is listed once and no inner cell at all.
void ring_cells(const int32_t* c, int32_t n, int32_t j, int64_t top,
                std::vector<int32_t>& cells) {
  std::vector<std::vector<int32_t>> sides(n);
  for (int32_t d = 0; d < n; ++d) {
    for (int32_t t = 0; t < n; ++t) {
      const int64_t inset = t < d ? j - 1 : j;
      sides[t] = span(std::max<int64_t>(int64_t{c[t]} - inset, 0),
                      std::min<int64_t>(int64_t{c[t]} + inset, top));
    }
    sides[d].clear();
    for (int64_t v : {int64_t{c[d]} - j, int64_t{c[d]} + j})
      if (v >= 0 && v <= top) sides[d].push_back(static_cast<int32_t>(v));
    if (j == 0) sides[d].resize(std::min<size_t>(sides[d].size(), 1));
    cell_product(sides.data(), n, cells);
    if (j == 0) return;  // the one cell c
  }
}

// The Z-order keys of `cells` (n int32 each), sorted ascending: keysize
// words each, flat.
std::vector<uint32_t> sorted_keys(const CellGrid& grid,
                                  const std::vector<int32_t>& cells) {
  const int32_t n = grid.n, ks = grid.keysize;
  const size_t count = cells.size() / n;
  std::vector<uint32_t> keys(count * ks);
  for (size_t i = 0; i < count; ++i)
    zorder_encode(&keys[i * ks], &cells[i * n], n, grid.bits);
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  const uint32_t* k = keys.data();
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::lexicographical_compare(k + a * ks, k + a * ks + ks, k + b * ks,
                                        k + b * ks + ks);
  });
  std::vector<uint32_t> sorted(keys.size());
  for (size_t i = 0; i < count; ++i)
    std::copy_n(k + order[i] * ks, ks, &sorted[i * ks]);
  return sorted;
}

// -1, 0 or 1 as the key `a` is smaller, equal or greater than `b` (ks
// words, unsigned, word 0 first).
int compare_keys(const uint32_t* a, const uint32_t* b, int32_t ks) {
  for (int32_t w = 0; w < ks; ++w)
    if (a[w] != b[w]) return a[w] < b[w] ? -1 : 1;
  return 0;
}

// The key of entry `i` of `node` (ks words).
const uint32_t* key_at(const NodeImages::Node& node, int32_t i, int32_t ks) {
  const std::vector<uint32_t>& keys = node.level == 0 ? node.words : node.keys;
  return &keys[static_cast<size_t>(i) * ks];
}

// B_Node::find_key over the images of the nodes: the exact-match search for
// `key` below `node`, appending the addresses of the leaf entries of that
// key to `list` and the next greater key of the leaves met to `next`.
// Returns 0 when a node above the leaves holds no entry for the key.
int find_key(SearchState& state, const NodeImages::Node& node,
             const uint32_t* key, int32_t ks, uint32_t* next,
             std::vector<int32_t>& list) {
  if (node.level > 0) {
    // The first entry of an equal key, else the last of a smaller one.
    int32_t p = -1;
    for (int32_t i = node.count - 1; i >= 0; --i) {
      const int c = compare_keys(key_at(node, i, ks), key, ks);
      if (c < 0) {
        if (p < 0) p = i;
        break;
      }
      if (c == 0) p = i;
    }
    if (p == -1) return 0;
    return find_key(state, state.child(node, p), key, ks, next, list);
  }
  // Appends the addresses of the entries of `key` in `leaf`; true, with the
  // key into `next`, at its first greater key.
  auto scan = [&](const NodeImages::Node& leaf) {
    for (int32_t i = 0; i < leaf.count; ++i) {
      const uint32_t* k = key_at(leaf, i, ks);
      const int c = compare_keys(k, key, ks);
      if (c == 0) list.push_back(leaf.obj_addr[i]);
      if (c > 0) {
        std::copy(k, k + ks, next);
        return true;
      }
    }
    return false;
  };
  const bool greater_found = scan(node);
  // The run of equal keys may have begun in the leaves to the left.
  if (node.count > 0 && compare_keys(key_at(node, 0, ks), key, ks) == 0) {
    int32_t block = node.left;
    while (block != -1) {
      const NodeImages::Node& leaf = state.read_node(block);
      bool all_equal = true;
      for (int32_t i = leaf.count - 1; i >= 0 && all_equal; --i) {
        all_equal = compare_keys(key_at(leaf, i, ks), key, ks) == 0;
        if (all_equal) list.push_back(leaf.obj_addr[i]);
      }
      block = all_equal ? leaf.left : -1;
    }
  }
  if (greater_found) return 1;
  for (int32_t block = node.right; block != -1;) {
    const NodeImages::Node& leaf = state.read_node(block);
    if (scan(leaf)) return 1;
    block = leaf.right;
  }
  return 1;
}

// Looks the sorted `keys` up from `root`, passing over each key below the
// next greater key met so far (a copy of the first key before the first
// lookup), and hands the addresses of every lookup that found any to
// `found`, which returns false to end the probing.
template <typename Found>
void probe_keys(SearchState& state, const NodeImages::Node& root,
                const std::vector<uint32_t>& keys, int32_t ks, Found found) {
  if (keys.empty()) return;
  std::vector<uint32_t> next(keys.begin(), keys.begin() + ks);
  std::vector<int32_t> list;
  for (size_t at = 0; at < keys.size(); at += ks) {
    const uint32_t* key = &keys[at];
    if (std::lexicographical_compare(key, key + ks, next.begin(), next.end()))
      continue;
    // A lookup that stops above the leaves leaves `next` as it was, so the
    // keys after it are looked up in turn.
    find_key(state, root, key, ks, next.data(), list);
    if (list.empty()) continue;
    const bool more = found(list);
    list.clear();
    if (!more) return;
  }
}

}  // namespace

void MetricIndex::range_query_zorder(const Object& q, double r) const {
  check_radius("range_query_zorder", r);
  check_zorder_keys(*this, "range_query_zorder");
  int32_t c[32];
  int64_t lo[32], hi[32];
  query_cell(q, c, "range_query_zorder");
  const int32_t e = range_half_width(r, cell_width);
  check_tuple_count("range_query_zorder", "half-width", e, num_piv);
  for (int32_t i = 0; i < num_piv; ++i) {
    lo[i] = int64_t{c[i]} - e;
    hi[i] = int64_t{c[i]} + e;
  }
  const CellGrid grid = grid_of(*this);
  std::vector<int32_t> cells;
  box_cells(lo, hi, num_piv, kCellBound, cells);
  const std::vector<uint32_t> keys = sorted_keys(grid, cells);
  cells = {};

  SearchState& state = begin_search();
  const NodeImages::Node& root = state.load_root(false);
  std::vector<int32_t> RQ;
  Fetcher fetch(*this, q);
  probe_keys(state, root, keys, grid.keysize,
             [&](const std::vector<int32_t>& addresses) {
               for (int32_t address : addresses) {
                 int32_t id = 0;
                 if (fetch(address, id) <= r) RQ.push_back(id);
               }
               return true;
             });

  std::cout << "***********************result:" << RQ.size()
            << "*********************" << std::endl;
  for (int32_t id : RQ) std::cout << id << " ";
  std::cout << std::endl;
  std::cout << "***************************************************"
            << std::endl;
}

void MetricIndex::knn_by_cell_rings(const Object& q, uint32_t k) const {
  if (k < 1) fatal("MetricIndex::knn_by_cell_rings - k is 0, not 1 or more\n");
  if (cell_width > 0 && cell_width < 1)
    fatal("MetricIndex::knn_by_cell_rings - cell width %g lies between 0 and "
          "1\n",
          cell_width);
  check_zorder_keys(*this, "knn_by_cell_rings");
  const int32_t n = num_piv;
  int32_t c[32];
  query_cell(q, c, "knn_by_cell_rings");
  const int32_t s = cell_width > 0 ? static_cast<int32_t>(cell_width) : 1;
  const int32_t slack = cell_width > 0 ? s : 0;
  // Rings stay on the grid, where Z-order keys are exact: beyond it they
  // would meet the keys of cells already probed again. The last ring that
  // holds a grid cell is the farthest grid corner's.
  const int64_t top = (int64_t{1} << bits) - 1;
  int64_t last_ring = 0;
  for (int32_t i = 0; i < n; ++i)
    last_ring = std::max({last_ring, int64_t{c[i]}, top - c[i]});
  const CellGrid grid = grid_of(*this);
  NearestList nn(k);
  Verifier verify(*this, q, nn);

  SearchState& state = begin_search();
  const NodeImages::Node& root = state.load_root(false);
  for (int32_t j = 0; j <= last_ring &&
                      static_cast<double>(int64_t{j} * s) < nn.radius() + slack;
       ++j) {
    check_tuple_count("knn_by_cell_rings", "ring", j, n);
    std::vector<int32_t> cells;
    ring_cells(c, n, j, top, cells);
    const std::vector<uint32_t> keys = sorted_keys(grid, cells);
    const double ring_distance = static_cast<double>(int64_t{j} * s);
    probe_keys(state, root, keys, grid.keysize,
               [&](const std::vector<int32_t>& addresses) {
                 for (int32_t address : addresses) {
                   verify(address);
                   // Nothing further in this ring can beat the radius.
                   if (nn.radius() + slack <= ring_distance) return false;
                 }
                 return true;
               });
  }

  print_result_block(nn.list());
  std::cout.flush();
}

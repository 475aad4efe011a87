#include "index/knn_common.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <string>

#include "btree/b_tree.h"
#include "object/raf.h"
#include "storage/block_file.h"
#include "storage/fatal.h"

SearchState& MetricIndex::begin_search() const {
  search_.begin(*tree, raf != nullptr ? raf->file : nullptr, num_piv, dim);
  return search_;
}

void MetricIndex::query_cell(const Object& q, int32_t* qcell,
                             const char* search) const {
  double d = 0;
  const int32_t p = object_cell(q, qcell, &d);
  // A negative result means that every pivot gave a cell. Otherwise p is the first pivot that
  // failed and d its distance, which the message reports.
  if (p < 0) return;
  const std::string query =
      q.id >= 0 ? "query " + std::to_string(q.id) : std::string("the query");
  fatal("MetricIndex::%s - the distance of %s to pivot %d is %g, which gives "
        "no cell of 0 to 2147483647\n",
        search, query.c_str(), p, d);
}

std::vector<SortEntry> NearestList::list() const {
  std::vector<Held> held = held_;
  if (held.size() == k_) std::sort(held.begin(), held.end(), Before());
  std::vector<SortEntry> out(held.size());
  for (size_t i = 0; i < held.size(); ++i) {
    out[i].id = held[i].id;
    out[i].dist = held[i].dist;
  }
  return out;
}

void print_result_block(const std::vector<SortEntry>& kNN) {
  // A double in the streams' default format is printf's "%g", which is what
  // to_chars gives in general format at precision 6, at a fraction of the
  // cost: a list of k lines is printed for every query.
  std::string text = "***********************result*********************\n";
  char line[64];
  char* const end = line + sizeof line;
  for (const SortEntry& se : kNN) {
    char* p = std::to_chars(line, end, se.id).ptr;
    *p++ = ' ';
    p = std::to_chars(p, end, se.dist, std::chars_format::general, 6).ptr;
    *p++ = '\n';
    text.append(line, p);
  }
  text += "**************************************************\n";
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void queue_root(const MetricIndex& index, SearchState& state,
                const int32_t* qcell, KnnQueue& queue) {
  NodeImages::Node& root = state.load_root(true);
  const int32_t* cells = state.cells(root);
  const int32_t n = index.num_piv;
  for (int32_t i = 0; i < root.count; ++i) {
    if (root.level > 0) {
      const int32_t* box = cells + static_cast<size_t>(2 * i) * n;
      queue.push(root.son[i], index.linf_mindist(qcell, box, box + n),
                 root.level, root.leafson[i]);
    } else {
      queue.push(root.obj_addr[i],
                 index.linf_distance(qcell, cells + static_cast<size_t>(i) * n),
                 0, root.son[i]);
    }
  }
}

// Best-first k-nearest-neighbour searches over the tree's subtree boxes:
// one loop, which verifies a leaf's objects as the leaf is loaded
// (knn_best_first) or defers them to the queue (knn_deferred).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "index/hilbert.h"
#include "index/knn_common.h"
#include "index/metric_index.h"
#include "object/records.h"
#include "object/raf.h"
#include "storage/block_file.h"
#include "storage/coding.h"
#include "storage/fatal.h"

double MetricIndex::fetched_distance(const Object& q, int32_t address,
                                     Object& scratch, int32_t& id) const {
  const char* rec = read_record(address);
  // The object record: int32 id, int32 dim (checked), dim floats.
  id = get_int32(rec);
  for (int32_t j = 0; j < dim; ++j) scratch.data[j] = get_float(rec + 8 + 4 * j);
  const double d = q.distance(scratch, distance_function);
  if (std::isnan(d)) fetch_failed(address, id, id, d);
  return d;
}

void MetricIndex::fetch_failed(int32_t address, int32_t stored, int32_t id,
                               double d) const {
  const char* file = raf->file->get_filename().c_str();
  if (stored != id)
    fatal("MetricIndex::fetched_distance - the record at address %d of %s "
          "holds object %d, but its leaf entry names object %d\n",
          address, file, stored, id);
  fatal("MetricIndex::fetched_distance - the record at address %d of %s "
        "(object %d) is at a distance %f from the query, not a number\n",
        address, file, id, d);
}

namespace {

// What a loaded leaf does with its entries whose cells pass.
enum class LeafPolicy {
  // Verifies them at once, in entry order: the radius may shrink with every
  // object of the leaf.
  kVerify,
  // Queues them as objects (level 0) bound to their cell's distance, so
  // that objects and nodes compete in one order of lower bounds and an
  // object is fetched only if its bound still passes when it reaches the
  // top.
  kDefer,
};

// The best-first loop of both searches, run in `state` (begun); `print`
// prints the result block.
template <LeafPolicy kLeaf, bool kPrint>
double best_first(const MetricIndex& index, SearchState& state,
                  const Object& q, uint32_t k, const char* search) {
  const int32_t n = index.num_piv;
  int32_t qcell[32];
  index.query_cell(q, qcell, search);
  const GridStep step(index.cell_width);
  NearestList nn(k);
  KnnQueue& queue = state.best_first_queue();
  queue.clear();

  Verifier verify(index, q, nn);

  queue_root(index, state, qcell, queue);
  while (!queue.empty()) {
    const kNNEntry e = queue.top();
    queue.pop();
    if (!step.passes(e.bound, nn.radius())) break;
    if (e.level == 0) {
      verify(e.ref, e.id);
      continue;
    }
    NodeImages::Node& node = state.load_node(e.ref, e.level - 1);
    const int32_t* cells = state.cells(node);
    if (e.level == 1) {
      for (int32_t i = 0; i < node.count; ++i) {
        const int32_t g = index.linf_distance(qcell, cells + i * n);
        if (!step.passes(g, nn.radius())) continue;
        if constexpr (kLeaf == LeafPolicy::kVerify) {
          verify(node.obj_addr[i], node.son[i]);
        } else {
          queue.push(node.obj_addr[i], g, 0, node.son[i]);
        }
      }
    } else {
      queue_children(index, qcell, step, nn.radius(), node, cells, queue);
    }
  }
  if constexpr (kPrint) print_result_block(nn.list());
  state.deliver(nn.list());
  return nn.radius();
}

}  // namespace

double MetricIndex::knn_best_first(const Object& q, uint32_t k) const {
  return best_first<LeafPolicy::kVerify, false>(*this, begin_search(), q, k,
                                                "knn_best_first");
}

double MetricIndex::knn_deferred(const Object& q, uint32_t k) const {
  return best_first<LeafPolicy::kDefer, true>(*this, begin_search(), q, k,
                                              "knn_deferred");
}

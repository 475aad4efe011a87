// Best-first k-nearest-neighbour search that defers the verification of
// leaf objects: a loaded leaf queues its objects with their cell distance as
// bound, so objects and nodes compete in one order of lower bounds and an
// object is fetched only if its bound still passes when it reaches the top.
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "index/knn_common.h"
#include "index/metric_index.h"
#include "object/records.h"

double MetricIndex::knn_deferred(const Object& q, uint32_t k) const {
  int32_t qcell[32];
  query_cell(q, qcell, "knn_deferred");
  const GridStep step(cell_width);
  NearestList nn(k);
  KnnQueue queue;

  Verifier verify(*this, q, nn);

  queue_root(*this, qcell, queue);
  while (!queue.empty()) {
    const kNNEntry e = queue.top();
    queue.pop();
    if (!step.passes(e.bound, nn.radius())) break;
    if (e.level == 0) {
      verify(e.ref, e.id);
      continue;
    }
    NodeImages::Node& node = load_search_node(e.ref, e.level - 1);
    const int32_t* cells = search_cells(node);
    if (e.level == 1) {
      for (int32_t i = 0; i < node.count; ++i) {
        const int32_t g = linf_distance(qcell, cells + i * num_piv);
        if (step.passes(g, nn.radius()))
          push_entry(queue, node.obj_addr[i], g, 0, node.son[i]);
      }
    } else {
      queue_children(*this, qcell, step, nn.radius(), node, cells, queue);
    }
  }
  print_result_block(nn.list());
  if (result_sink != nullptr) *result_sink = nn.list();
  return nn.radius();
}

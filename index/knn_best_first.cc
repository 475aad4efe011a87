// Best-first k-nearest-neighbour search over the tree's subtree boxes.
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
#include "storage/utils.h"

double MetricIndex::fetched_distance(const Object& q, int32_t address,
                                     Object& scratch, int32_t& id) const {
  const char* rec = read_record(address);
  // The object record: int32 id, int32 dim (checked), dim floats.
  id = get_int32(rec);
  for (int32_t j = 0; j < dim; ++j) scratch.data[j] = get_float(rec + 8 + 4 * j);
  const double d = q.distance(scratch);
  if (std::isnan(d)) fetch_failed(address, id, id, d);
  return d;
}

void MetricIndex::fetch_failed(int32_t address, int32_t stored, int32_t id,
                               double d) const {
  std::string msg = "MetricIndex::fetched_distance - the record at address " +
                    std::to_string(address) + " of " + raf->file->get_filename();
  if (stored != id) {
    msg += " holds object " + std::to_string(stored) +
           ", but its leaf entry names object " + std::to_string(id);
  } else {
    msg += " (object " + std::to_string(id) + ") is at a distance " +
           std::to_string(d) + " from the query, not a number";
  }
  error(msg + "\n", true);
  __builtin_unreachable();
}

double MetricIndex::knn_best_first(const Object& q, uint32_t k) const {
  int32_t qcell[32];
  query_cell(q, qcell, "knn_best_first");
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
      // The radius may shrink with every object of the leaf.
      for (int32_t i = 0; i < node.count; ++i)
        if (step.passes(linf_distance(qcell, cells + i * num_piv),
                        nn.radius()))
          verify(node.obj_addr[i], node.son[i]);
    } else {
      queue_children(*this, qcell, step, nn.radius(), node, cells, queue);
    }
  }
  if (result_sink != nullptr) *result_sink = nn.list();
  return nn.radius();
}

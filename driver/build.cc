#include "driver/build.h"

#include <cstdio>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "driver/bounding_boxes.h"
#include "driver/data_reader.h"
#include "index/open_index.h"
#include "object/raf.h"
#include "storage/block_file.h"
#include "storage/fatal.h"
#include "storage/platform.h"

namespace {

// The index of `cfg` with `num_piv` pivots, naming cfg's data file in its
// messages.
std::unique_ptr<MetricIndex> new_index(const DriverConfig& cfg,
                                       int32_t num_piv) {
  auto index = std::make_unique<MetricIndex>(cfg.index_settings(num_piv));
  index->num_cand = cfg.num_cand;
  index->data_path = cfg.data_path;
  return index;
}

// Selection over the first cfg.samples objects; kFirstCandidates then
// replaces its choice by the first num_piv candidates.
void choose_pivots(const DriverConfig& cfg, MetricIndex& index,
                   const Object* objects, int32_t num_piv) {
  // The samples are the first objects of the array, so more samples than objects would read past
  // its end.
  if (cfg.samples < 1 || cfg.samples > cfg.n)
    fatal("build_index - %d selection samples, but %d objects\n", cfg.samples,
          cfg.n);
  // Checked up front because the copy loop below reads candidates[0] to candidates[num_piv - 1].
  if (cfg.pivot_mode == PivotMode::kFirstCandidates && num_piv > cfg.num_cand)
    fatal("build_index - %d pivots requested from %d candidates\n", num_piv,
          cfg.num_cand);
  index.select_pivots(objects, objects, cfg.samples, cfg.samples);
  if (cfg.pivot_mode == PivotMode::kFirstCandidates) {
    // The count is set again here because it must match the new array, whatever the selection left
    // in it.
    index.num_piv = num_piv;
    index.pivots = std::make_unique<Object[]>(num_piv);
    for (int32_t i = 0; i < num_piv; ++i)
      index.pivots[i] = Object(index.candidates[i]);
  }
  if (index.num_piv < 1)
    fatal("build_index - the pivot selection kept no pivot\n");
}

// The leftmost leaf, reached through the first entry of every node; the
// nodes on the way stay loaded in their parent entries.
B_Node* leftmost_leaf(B_Node* node) {
  while (node->level > 0) node = node->entries[0]->get_son();
  return node;
}

// Calls visit(leaf) for every leaf from the leftmost one rightwards. The
// leftmost leaf stays with its parent; the others are loaded from their
// blocks (one counted read each) and deleted after the visit.
template <typename Visit>
void walk_leaves(B_Tree& tree, Visit visit) {
  // This leaf belongs to its parent's entry and must not go into the unique_ptr below, or it would
  // be deleted twice.
  B_Node* first = leftmost_leaf(tree.root_ptr);
  visit(first);
  std::unique_ptr<B_Node> node(first->get_right_sibling());
  while (node != nullptr) {
    visit(node.get());
    // The sibling is loaded while the current leaf still exists; reset deletes the old leaf only
    // after its argument has been computed.
    node.reset(node->get_right_sibling());
  }
}

// Object ids in leaf order.
std::vector<int32_t> leaf_ids(B_Tree& tree, int32_t n) {
  std::vector<int32_t> ids;
  ids.reserve(n);
  walk_leaves(tree, [&](B_Node* leaf) {
    for (int32_t i = 0; i < leaf->num_entries; ++i)
      ids.push_back(leaf->entries[i]->son);
  });
  // write_objects indexes the objects by these ids.
  std::vector<char> seen(n, 0);
  // Exactly n ids, all in 0..n-1 and none repeated, means that each object occurs once. With n =
  // 3, the ids 0, 2, 2 fail at the third, because seen[2] is already set.
  bool ok = static_cast<int32_t>(ids.size()) == n;
  for (int32_t id : ids) {
    if (!ok) break;
    ok = id >= 0 && id < n && !seen[id];
    if (ok) seen[id] = 1;
  }
  if (!ok)
    fatal("build_index - the tree holds %zu entries, not the %d objects\n",
          ids.size(), n);
  return ids;
}

// Stores the addresses, in leaf order, in the leaf entries and rewrites
// each leaf straight to its block (one counted write each).
void store_addresses(B_Tree& tree, const std::vector<int32_t>& addr) {
  // Runs on across leaves: the k-th entry of the whole walk takes addr[k], so entries must be
  // visited in the order in which leaf_ids collected them.
  size_t next = 0;
  std::vector<char> buf(tree.file->get_blocklength());
  walk_leaves(tree, [&](B_Node* leaf) {
    for (int32_t i = 0; i < leaf->num_entries; ++i)
      leaf->entries[i]->obj_addr = addr[next++];
    // The buffer is shared by all leaves; without clearing, a leaf with fewer entries would carry
    // bytes of the previous one in its tail.
    std::fill(buf.begin(), buf.end(), 0);
    leaf->write_to_buffer(buf.data());
    tree.file->write_block(buf.data(), leaf->block);
  });
}

}  // namespace

BuildOutcome build_index(const DriverConfig& cfg, int32_t num_piv) {
  if (num_piv < 1 || num_piv > 31)
    fatal("build_index - %d pivots requested, not between 1 and 31\n", num_piv);
  BuildOutcome out;
  out.index = new_index(cfg, num_piv);
  MetricIndex& index = *out.index;

  FileIdentity data_file;
  std::unique_ptr<Object[]> objects =
      read_objects(cfg.data_path, cfg.n, cfg.dim, cfg.scale, &data_file);
  if (cfg.pivot_mode == PivotMode::kBareTable) {
    index.read_pivot_table(index.settings().pivot_table_folder(),
                           PivotTableLayout::kBare, cfg.scale, false);
    distcmp = block_reads = block_writes = 0;
  } else {
    choose_pivots(cfg, index, objects.get(), num_piv);
    distcmp = block_reads = block_writes = 0;
    index.write_pivot_table();
    index.reload_pivots_from_table();
  }
  out.start_ms = clock_ms();

  index.write_bulkload_hilbert(objects.get(), cfg.n);
  const int32_t keysize = index.keysize();
  objects.reset();
  printf("keysize:%d\n", keysize);
  if (g_between_data_reads != nullptr) g_between_data_reads(cfg);
  load_index_files(cfg, index, keysize, &data_file);
  return out;
}

void (*g_between_data_reads)(const DriverConfig& cfg) = nullptr;

void load_index_files(const DriverConfig& cfg, MetricIndex& index,
                      int32_t keysize, FileIdentity* first_read) {
  const std::string name = cfg.index_name();
  index.tree = std::make_unique<B_Tree>();
  B_Tree& tree = *index.tree;
  tree.init(name, cfg.block_length, nullptr, keysize);
  tree.bulkload(cfg.index_folder + "bulkload.txt");
  // leaf_ids starts from root_ptr, so the root has to be loaded first.
  tree.load_root();
  std::vector<int32_t> ids = leaf_ids(tree, cfg.n);

  index.raf = std::make_unique<RAF>();
  index.raf->num_objects = cfg.n;
  index.raf->create(name, cfg.block_length, nullptr);
  std::vector<int32_t> addr;
  {
    // The scope frees the objects before the leaves are rewritten. `objs` keeps ownership; `ptrs`
    // only lends plain pointers to write_objects.
    std::vector<std::unique_ptr<Object>> objs =
        read_object_pointers(cfg.data_path, cfg.n, cfg.dim, cfg.scale,
                             first_read);
    std::vector<Object*> ptrs(objs.size());
    for (size_t i = 0; i < objs.size(); ++i) ptrs[i] = objs[i].get();
    // addr runs parallel to ids, not to object ids: with ids {2, 0, 1}, addr[0] is the address of
    // object 2 and goes into the first leaf entry.
    addr = index.raf->write_objects(ptrs.data(), ids.data());
  }
  ids = {};
  store_addresses(tree, addr);
  // Has to follow store_addresses, which still reads and writes blocks through the tree's file.
  tree.close();
}

RestoredIndex reopen_index(const DriverConfig& cfg, int32_t cache_blocks,
                           int32_t num_piv) {
  RestoredIndex r;
  r.index = new_index(cfg, num_piv);
  r.cache = std::make_unique<Cache>(cache_blocks, cfg.block_length);
  OpenOptions how;
  how.echo_pivot_ids = cfg.echo_pivot_ids;
  how.object_file = false;
  open_index(*r.index, r.cache.get(), how);
  r.index->tree->load_root();
  return r;
}

RestoredIndex restore_index(const DriverConfig& cfg, int32_t cache_blocks,
                            int32_t num_piv) {
  RestoredIndex r = reopen_index(cfg, cache_blocks, num_piv);
  // Starts from the root that reopen_index loaded. The pass also rewrites the non-leaf blocks, so
  // restoring changes the tree file.
  compute_bounding_boxes(r.index->tree->root_ptr, *r.index, cfg.cell_bound);
  return r;
}

void open_object_file(const DriverConfig& cfg, MetricIndex& index) {
  index.raf = std::make_unique<RAF>();
  // Nothing writes objects after the build: for reading only, the cache
  // reads the records in place in the file's mapping.
  index.raf->open(cfg.index_name(), index.cache, FileAccess::kReadOnly);
}

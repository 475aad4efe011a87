#include "index/open_index.h"

#include <memory>
#include <optional>

#include "btree/b_tree.h"
#include "index/metric_index.h"
#include "object/raf.h"
#include "storage/fatal.h"
#include "storage/folder_lock.h"

void open_index(MetricIndex& index, Cache* cache, const OpenOptions& how) {
  const IndexSettings& s = index.settings();
  const std::string name = s.index_name();
  // A build commits its files under the exclusive lock: the tree, the
  // pivot table and the object file opened here are all of one build.
  std::optional<FolderLock> lock;
  if (how.query_program) lock.emplace(s.folder, FolderLock::kShared);
  index.cache = cache;
  index.tree = std::make_unique<B_Tree>();
  index.tree->init_restore(name, cache, how.access);
  index.read_pivot_table(s.pivot_table_folder(), s.table_layout,
                         s.table_scale, how.echo_pivot_ids);
  // Keys are decoded with the tree's own key size (at least 1, as the tree
  // file's reader checks), which must fit the pivots read.
  const int32_t ks = index.tree->keysize;
  if (ks > index.num_piv)
    fatal("%s - key size %d of the tree file is not between 1 and the %d "
          "pivots\n",
          how.who, ks, index.num_piv);
  if (how.object_file) {
    index.raf = std::make_unique<RAF>();
    index.raf->open(name, cache, how.access);
  }
  if (how.query_program) index.check_pivot_table();
}

// The check, before the first query, that the pivot table read belongs to
// the tree: keys built from other pivots decode to other cells.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "index/hilbert.h"
#include "index/metric_index.h"
#include "object/raf.h"
#include "storage/block_file.h"
#include "storage/utils.h"

namespace {

[[noreturn]] void fatal(const std::string& msg) {
  error("MetricIndex::check_pivot_table - " + msg + "\n", true);
  __builtin_unreachable();
}

std::string cell_text(const int32_t* cell, int32_t n) {
  std::string s = "(";
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    s += std::to_string(cell[i]);
  }
  s += ')';
  return s;
}

}  // namespace

void MetricIndex::check_pivot_table() const {
  const double reads = block_reads, dists = distcmp;
  const std::string belong = "the pivot table " + table_path() +
                             " does not belong to the index " +
                             tree->file->get_filename() + ": ";
  // Keys are decoded with the tree's own key size (a query program's bits
  // need not be the build's), which must fit the pivots.
  if (tree->keysize < 1 || tree->keysize > num_piv)
    fatal(belong + "its keys of " + std::to_string(tree->keysize) +
          " words do not fit " + std::to_string(num_piv) + " pivots");
  for (const bool last : {false, true}) {
    const char* which = last ? "the last entry of the last leaf"
                             : "the first entry of the first leaf";
    // Down the outermost entries; each child one level below its parent,
    // so the walk ends.
    std::unique_ptr<B_Node> node(tree->load_node(tree->root));
    while (node->level > 0) {
      if (node->num_entries == 0)
        fatal("block " + std::to_string(node->block) + " of " +
              tree->file->get_filename() + " is an inner node without entries");
      const B_Entry* e = node->entries[last ? node->num_entries - 1 : 0];
      const int32_t child = e->son, level = node->level - 1;
      node.reset(tree->load_node(child));
      if (node->level != level)
        fatal("block " + std::to_string(child) + " of " +
              tree->file->get_filename() + " has level " +
              std::to_string(node->level) + ", but its parent entry expects " +
              std::to_string(level));
    }
    if (node->num_entries == 0) continue;  // an empty tree
    const B_Entry& e = *node->entries[last ? node->num_entries - 1 : 0];

    // The record, straight from the object file (not through the cache).
    BlockFile* file = raf->file;
    const int32_t len = file->get_blocklength(), address = e.obj_addr;
    const std::string at = "the record at address " + std::to_string(address) +
                           " of " + file->get_filename();
    if (address < 0) fatal(at + " (" + which + ") is outside the file");
    std::vector<char> buf(len);
    file->read_block(buf.data(), address / len);
    const int32_t offset = address % len;
    Object o;
    o.read_from_buffer(buf.data() + offset, len - offset);
    if (o.dim != dim)
      fatal(at + " has dimension " + std::to_string(o.dim) + ", not " +
            std::to_string(dim));
    if (o.id != e.son)
      fatal(at + " holds object " + std::to_string(o.id) + ", but " + which +
            " (block " + std::to_string(node->block) + ") names object " +
            std::to_string(e.son));
    for (int32_t j = 0; j < dim; ++j)
      if (!std::isfinite(o.data[j]))
        fatal("coordinate " + std::to_string(j) + " of " + at +
              " is not a finite number");

    int32_t cell[32], stored[32];
    double d = 0;
    const int32_t p = object_cell(o, cell, &d);
    const std::string object = "object " + std::to_string(o.id) + ", " + which +
                               " (block " + std::to_string(node->block) + "),";
    if (p >= 0)
      fatal(belong + object + " is at distance " + std::to_string(d) +
            " from pivot " + std::to_string(p) + ", which gives no cell");
    decode_key(stored, e.key, tree->keysize, num_piv);
    for (int32_t i = 0; i < num_piv; ++i)
      if (cell[i] != stored[i])
        fatal(belong + object + " lies in cell " + cell_text(cell, num_piv) +
              " by the table, but its key decodes to " +
              cell_text(stored, num_piv));
  }
  block_reads = reads;
  distcmp = dists;
}

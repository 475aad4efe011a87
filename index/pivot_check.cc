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
#include "storage/fatal.h"

namespace {

// Spaces go only between numbers, so a cell of 3, 0 and 7 gives "(3 0 7)", and n = 0 gives "()".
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

// Takes two stored objects, recomputes their cells from the loaded pivots and compares these with
// the cells their keys decode to. One difference disproves the table; agreement speaks only for
// the entries looked at. The pivots and the tree must be loaded first.
void MetricIndex::check_pivot_table() const {
  // The walk and the distances below raise these counters. They are put back at the end, so the
  // check does not show in the costs of later queries.
  const double reads = block_reads, dists = distcmp;
  const std::string belong = "the pivot table " + table_path() +
                             " does not belong to the index " +
                             tree->file->get_filename() + ": ";
  // Keys are decoded with the tree's own key size (a query program's bits
  // need not be the build's), which must fit the pivots.
  if (tree->keysize < 1 || tree->keysize > num_piv)
    fatal("MetricIndex::check_pivot_table - %sits keys of %d words do not "
          "fit %d pivots\n",
          belong.c_str(), tree->keysize, num_piv);
  // In a tree with a single entry both passes test the same object.
  for (const bool last : {false, true}) {
    const char* which = last ? "the last entry of the last leaf"
                             : "the first entry of the first leaf";
    // Down the outermost entries; each child one level below its parent,
    // so the walk ends.
    std::unique_ptr<B_Node> node(tree->load_node(tree->root));
    while (node->level > 0) {
      if (node->num_entries == 0)
        fatal("MetricIndex::check_pivot_table - block %d of %s is an inner "
              "node without entries\n",
              node->block, tree->file->get_filename().c_str());
      const B_Entry* e = node->entries[last ? node->num_entries - 1 : 0];
      // Both values are copied because the reset destroys the parent node they come from.
      const int32_t child = e->son, level = node->level - 1;
      node.reset(tree->load_node(child));
      if (node->level != level)
        fatal("MetricIndex::check_pivot_table - block %d of %s has level %d, "
              "but its parent entry expects %d\n",
              child, tree->file->get_filename().c_str(), node->level, level);
    }
    if (node->num_entries == 0) continue;  // an empty tree
    const B_Entry& e = *node->entries[last ? node->num_entries - 1 : 0];

    // The record, straight from the object file (not through the cache).
    BlockFile* file = raf->file;
    const int32_t len = file->get_blocklength(), address = e.obj_addr;
    const std::string at = "the record at address " + std::to_string(address) +
                           " of " + file->get_filename();
    // Division truncates toward zero, so an address of -5 would pick block 0 with offset -5,
    // before the start of the buffer.
    if (address < 0)
      fatal("MetricIndex::check_pivot_table - %s (%s) is outside the file\n",
            at.c_str(), which);
    std::vector<char> buf(len);
    // An address counts bytes: with blocks of 4096 bytes, address 10000 is block 2, offset 1808,
    // which leaves 2288 bytes for the record.
    file->read_block(buf.data(), address / len);
    const int32_t offset = address % len;
    Object o;
    o.read_from_buffer(buf.data() + offset, len - offset);
    // Must precede the coordinate loop, which indexes o.data by the index's dimension.
    if (o.dim != dim)
      fatal("MetricIndex::check_pivot_table - %s has dimension %d, not %d\n",
            at.c_str(), o.dim, dim);
    // In a leaf, son holds an object id, not a child block as in the inner nodes above.
    if (o.id != e.son)
      fatal("MetricIndex::check_pivot_table - %s holds object %d, but %s "
            "(block %d) names object %d\n",
            at.c_str(), o.id, which, node->block, e.son);
    // Tested before any distance is taken, so a bad record is reported as such and not blamed on
    // the pivot table.
    for (int32_t j = 0; j < dim; ++j)
      if (!std::isfinite(o.data[j]))
        fatal("MetricIndex::check_pivot_table - coordinate %d of %s is not a "
              "finite number\n",
              j, at.c_str());

    // load_table admits at most 31 pivots, so 32 places suffice.
    int32_t cell[32], stored[32];
    double d = 0;
    // A result of 0 or more is the pivot whose distance d has no cell; a negative one means that
    // cell is filled.
    const int32_t p = object_cell(o, cell, &d);
    const std::string object = "object " + std::to_string(o.id) + ", " + which +
                               " (block " + std::to_string(node->block) + "),";
    if (p >= 0)
      fatal("MetricIndex::check_pivot_table - %s%s is at distance %f from "
            "pivot %d, which gives no cell\n",
            belong.c_str(), object.c_str(), d, p);
    decode_key(stored, e.key, tree->keysize, num_piv);
    for (int32_t i = 0; i < num_piv; ++i)
      if (cell[i] != stored[i])
        fatal("MetricIndex::check_pivot_table - %s%s lies in cell %s by the "
              "table, but its key decodes to %s\n",
              belong.c_str(), object.c_str(), cell_text(cell, num_piv).c_str(),
              cell_text(stored, num_piv).c_str());
  }
  block_reads = reads;
  distcmp = dists;
}

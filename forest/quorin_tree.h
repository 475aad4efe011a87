// The tree family of the hashing forest: B+-trees over Z keys whose leaf
// entries also carry the point.
#ifndef FOREST_QUORIN_TREE_H_
#define FOREST_QUORIN_TREE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"

// Leaf entry in a node block: the plain leaf entry (key = the Z key, son =
// the point id, obj_addr -1), then the point, d int32 coordinates (see the
// table in btree/node_view.h). Inner entries keep the plain format; their
// point stays in memory.
class Quorinentry : public B_Entry {
 public:
  // d coordinates (d of the entry's tree), owned; -1 after init.
  int32_t* point = nullptr;

  Quorinentry() = default;
  // Nodes make and release an entry per slot whenever they are created or
  // loaded: entries are recycled through a free list of their own.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size);
  // Frees point, then as B_Entry.
  ~Quorinentry() override;
  // Frees point, then as B_Entry.
  void close() override;
  // As B_Entry, and all d coordinates equal.
  bool is_equal(const B_Entry* other) const override;
  // As B_Entry, plus 4 * d at level 0.
  int get_size(int level) const override;
  // As B_Entry, then point = d values of -1.
  void init(B_Tree* tree, int level) override;
  // A new Quorinnode.
  B_Node* new_one_node() override;
  // The plain format, then at level 0 the d coordinates.
  int read_from_buffer(const char* buf) override;
  // As B_Entry, then the d coordinates.
  void set_from(B_Entry* other) override;
  // The plain format, then at level 0 the d coordinates.
  int write_to_buffer(char* buf) const override;

 private:
  // d of the entry's tree.
  int dims() const;
  // Points of up to this many coordinates live in the entry itself.
  static constexpr int kInlinePoint = 16;
  int32_t inline_point_[kInlinePoint];
};

// A node of a forest tree: the block layout of B_Node with Quorinentry
// entries.
class Quorinnode : public B_Node {
 public:
  Quorinnode() = default;
  ~Quorinnode() override;
  // A new Quorinentry.
  B_Entry* new_one_entry() override;
  // A new Quorinnode.
  B_Node* new_one_node() override;
};

// Tree file: a block file named <name>.quorin of blocks of 4 * B bytes.
// User header (from offset 8 of the header block):
// OFFSET SIZE FIELD
//   8     4   root block
//  12     4   keysize (the forest's keywords)
//  16     4   d
// Opened without a cache.
class Quorintree : public B_Tree {
 public:
  // Coordinates per point; set by init, read back by init_restore.
  int32_t d = -1;
  // The end of the item array that fill_next_entry reads, when its caller
  // knows it: the points of the items ahead are then fetched into the
  // cache early. Null: nothing is read ahead.
  const struct Quorinitem* items_end = nullptr;

  Quorintree() = default;
  ~Quorintree() override;
  // Appends ".quorin".
  void add_fname_ext(std::string& name) override;
  // Reads one text record into the leaf entry `e`: "%d " son, keysize
  // key words and d coordinates, each "%d", then white space; leafson =
  // son. Returns e, or null when no id can be read.
  B_Entry* read_entry(FILE* fp, B_Entry* e) override;
  // A new Quorinentry.
  B_Entry* new_one_entry() override;
  // A new Quorinnode.
  B_Node* new_one_node() override;
  // Root and keysize as B_Tree, then d; returns 12.
  int read_header_from_buffer(const char* buf) override;
  // Fills leaf entry `e` from the Quorinitem under `cursor` (an item of the
  // bulk build) and moves the cursor to the next item; returns 0.
  int fill_next_entry(void*& cursor, B_Entry* e) override;
  // Root and keysize as B_Tree, then d; returns 12.
  int write_header_to_buffer(char* buf) override;

  using B_Tree::init;
  // Creates the tree file <name>.quorin with blocks of `blocklength` bytes
  // holding two empty leaves (blocks 0 and 1, the root), without a cache.
  // True, with "File %s exists.\n", when the file exists; nothing is then
  // created and the tree stays closed.
  virtual bool init(const std::string& name, int32_t blocklength, int32_t d,
                    int32_t keysize);
};

// One point of the bulk build, sorted by its Z key in the current tree.
struct Quorinitem {
  // The point table: rows of d + 1 values, the id and the coordinates;
  // shared by all items.
  int32_t* objects = nullptr;
  // The item's row.
  int32_t index = 0;
  // Words of z.
  int32_t keywords = 0;
  // The row's Z key in the current tree; owned by the item's owner.
  uint32_t* z = nullptr;
};

// -1, 0 or 1 comparing the Z keys of two Quorinitems as signed words,
// word 0 first; ids take no part.
int compare_z(const void* a, const void* b);

#endif  // FOREST_QUORIN_TREE_H_

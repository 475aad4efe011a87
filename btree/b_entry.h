// One entry of a B+-tree node: a leaf entry stands for one object, a
// non-leaf entry for one child node.
#ifndef BTREE_B_ENTRY_H_
#define BTREE_B_ENTRY_H_

#include <cstddef>
#include <cstdint>

class B_Node;
class B_Tree;

// Keys are `keysize` unsigned 32-bit words (the tree's keysize), word 0
// most significant, compared as unsigned numbers.
//
// Leaf entry (level 0): `son` = `leafson` = the object id, `obj_addr` the
// object's address in the object file. Non-leaf entry: `key` and `leafson`
// are those of the child's first entry, `son` is the child's block, `min`
// and `max` the corners of the child subtree's cell box, encoded as keys.
//
// Lifecycle: made by a factory (new_one_entry), init, filled, used, close,
// delete. Deleting an entry that was not closed is fatal.
//
// The virtual operations are kept in this order: derived tree families
// override some of them.
class B_Entry {
 public:
  // `keysize` words; owned. Null before init and after close.
  uint32_t* key = nullptr;
  // Secondary sort key: the object id (leaf) or the leafson of the child's
  // first entry (non-leaf).
  int32_t leafson = -1;
  // Leaf entries: object address; -1 in a new entry.
  int32_t obj_addr = -1;
  // Non-leaf entries only: `keysize` words each; owned.
  uint32_t* min = nullptr;
  uint32_t* max = nullptr;
  // Non-leaf: the child's block; leaf: the object id.
  int32_t son = -1;
  // Level of the node that holds the entry; 0 for a leaf.
  int32_t level = -1;
  // Not owned.
  B_Tree* my_tree = nullptr;
  // The child once loaded by get_son, else null; owned. A caller that keeps
  // the child sets this to null and then owns it.
  B_Node* son_ptr = nullptr;

  // User-provided, so that a new entry's inline words are left for init
  // to clear instead of being zeroed with the whole object.
  B_Entry() {}
  B_Entry(const B_Entry&) = delete;
  // Nodes make and release all their slots' entries every time they are
  // created or loaded, so plain entries are recycled through a free list;
  // derived entries of other sizes use the global allocator.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size);
  B_Entry& operator=(const B_Entry&) = delete;

  // REQUIRES: close has run. Otherwise prints the message of the first of
  // son_ptr, key, min, max still set and ends the program.
  virtual ~B_Entry();
  // Deletes the loaded child (written back if dirty), frees key, min and max
  // and sets them to null.
  virtual void close();
  // -1, 0 or 1 as this key is smaller, equal or greater (unsigned words).
  virtual int compare_key(const B_Entry* other) const;
  // compare_key, then the leafson values as signed integers.
  virtual int compare(const B_Entry* other) const;
  // Deletes the loaded child, if any (written back if dirty).
  virtual void del_son();
  // Same level, son, leafson, obj_addr and key words, and the very same min
  // and max arrays (for leaf entries: both absent).
  virtual bool is_equal(const B_Entry* other) const;
  // Bytes of one entry of `level` in a node block: 4k + 8 for a leaf,
  // 12k + 8 above.
  virtual int get_size(int level) const;
  // The child node, loaded from block `son` on the first call (one block
  // read). A child whose level is not this entry's level minus one is fatal.
  virtual B_Node* get_son();
  // Sets my_tree and level, creates the zeroed key (and, above level 0,
  // min and max) of the tree's keysize.
  virtual void init(B_Tree* tree, int level);
  // A new, uninitialised node of the tree's node class.
  virtual B_Node* new_one_node();
  // Reads the entry in the format of its level from `buf`; returns the bytes
  // read. A leaf entry's leafson becomes its son.
  virtual int read_from_buffer(const char* buf);
  // Copies an entry of the same level: key words (and min, max), my_tree,
  // son, leafson, obj_addr; the other entry's son_ptr passes to this
  // one. Different levels: fatal.
  virtual void set_from(B_Entry* other);
  // Makes this non-leaf entry the entry of `node`: son = its block, key and
  // leafson from its first entry; min and max unchanged.
  virtual void set_from_child(B_Node* node);
  // Writes the entry in the format of its level to `buf`; returns the bytes
  // written.
  virtual int write_to_buffer(char* buf) const;

 private:
  // Nodes and the bulk load handle whole arrays of entries; for entries of
  // this very class they use the operations below, which the virtual ones
  // above are built from, so that both give the same results (bodies in
  // b_entry_inline.h).
  friend class B_Node;
  friend class B_Tree;
  // True when `e` is of this class, not of a derived one.
  static bool is_plain(const B_Entry* e);
  static int size_plain(int keysize, int level);
  int size_plain(int level) const;
  void init_plain(B_Tree* tree, int level);
  // compare with this class's compare_key.
  int compare_plain(const B_Entry* other) const;
  void set_from_plain(B_Entry* other);
  int read_plain(const char* buf);
  int write_plain(char* buf) const;
  // Entries in their block format, to and from plain words: put_leaf
  // writes a leaf entry of `k` key words, son `id` and obj_addr `addr`;
  // get_key_and_son reads the key words of an entry of either level and
  // returns its son.
  static void put_leaf(char* buf, const uint32_t* words, int k, int32_t id,
                       int32_t addr);
  static int32_t get_key_and_son(const char* buf, uint32_t* words, int k);
  // Fills slots 0 .. n-1 with new entries of this class, init_plain'ed.
  static void make_plain(B_Entry** slots, int n, B_Tree* tree, int level);
  // Closes and deletes the entries in slots 0 .. n-1, skipping empty slots;
  // those of this class without virtual calls.
  static void release_slots(B_Entry** slots, int n);
  // Frees key, min and max (the part of close after del_son).
  void free_arrays();
  // The destructor's message for the first of its fields still set.
  [[gnu::noinline]] void fail_unclosed() const;

  // Key, min and max share one array; short keys use the inline words.
  static constexpr int kInlineWords = 12;
  uint32_t inline_words_[kInlineWords];
};

#endif  // BTREE_B_ENTRY_H_

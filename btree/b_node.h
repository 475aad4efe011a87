// One B+-tree node, held in one data block of the tree file.
#ifndef BTREE_B_NODE_H_
#define BTREE_B_NODE_H_

#include <cstdint>
#include <vector>

class B_Entry;
class B_Tree;
class NodeView;
struct NodeFormat;

// Node rules:
//  1. Slots 0 .. num_entries-1 hold the entries in ascending order of
//     B_Entry::compare (key, then leafson); the other slots are spares.
//  2. Every entry has the node's level; leaves are level 0.
//  3. num_entries <= capacity; insertion splits at capacity - 1 entries,
//     the bulk load fills nodes to capacity.
//  4. A non-leaf entry's key and leafson are those of the first entry of
//     the node in block `son`.
//  5. Each level is a chain from left to right through left_sibling and
//     right_sibling (-1 at the ends).
//
// Lifecycle: made by a factory (new_one_node), then exactly one of init (a
// new node: its block is appended at once and it starts dirty) or
// init_restore (loaded from its block, clean). Destruction writes a dirty
// node back (through the tree's cache when it has one) and releases the
// entries. Every node must be destroyed while its tree is open.
//
// A caller may take an entry out of a slot by setting the slot to null; it
// then owns the entry and the destructor skips the slot.
//
// The virtual operations are kept in this order: derived tree families
// override some of them.
class B_Node {
 public:
  int8_t level = -1;
  int32_t num_entries = -1;
  // Blocks of the neighbours at the same level; -1 for none.
  int32_t left_sibling = -1;
  int32_t right_sibling = -1;
  // `capacity` slots; owned, with every entry in them.
  B_Entry** entries = nullptr;
  // The node differs from its block.
  bool dirty = false;
  // Data block of the node in the tree file.
  int32_t block = -1;
  int32_t capacity = -1;
  // Not owned.
  B_Tree* my_tree = nullptr;

  B_Node() = default;
  B_Node(const B_Node&) = delete;
  B_Node& operator=(const B_Node&) = delete;

  virtual ~B_Node();
  // Enters the entry of `child` and deletes the child (written if dirty).
  virtual void add_child(B_Node* child);
  // The root (a node at the loaded root's level) underflows only as a
  // non-leaf node with one entry; any other node at (capacity-2)/2 entries
  // or fewer.
  virtual bool is_underflow();
  // num_entries == capacity - 1.
  virtual bool is_overflow();
  // The last slot whose entry is not greater than `e`; -1 when all are.
  virtual int choose_subtree(const B_Entry* e);
  // Removes the leaf entry equal to `e` (is_equal) from this subtree and
  // closes and deletes `e`. Returns 0 when removed, 1 when removed and this
  // node now underflows, 2 when not found (`e` stays the caller's). An `e`
  // smaller than every entry of a non-leaf node is fatal.
  virtual int delete_entry(B_Entry* e);
  // Inserts a copy of `e` after the last entry not greater than it; marks
  // the node dirty. The caller keeps `e`. REQUIRES: num_entries < capacity.
  virtual void enter(B_Entry* e);
  // 13: bytes before the first entry in a node block.
  virtual int get_header_size();
  // `n` entries from new_one_entry, each initialised for this node's level.
  // The caller owns the array and the entries.
  virtual B_Entry** new_entries(int n);
  // The neighbour loaded from its block (one block read), or null when
  // there is none. The caller deletes it.
  virtual B_Node* get_left_sibling();
  virtual B_Node* get_right_sibling();
  // Loads the node of data block `block` straight from the tree file (one
  // block read, never through the cache). A negative level, an entry count
  // that is negative or above the capacity, or a capacity below 3 is fatal.
  virtual void init_restore(B_Tree* tree, int block);
  // init_restore from the block's bytes, read by the caller: the same
  // node and checks, without a block read of its own.
  void init_from_image(B_Tree* tree, int block, const char* image);
  // A new empty node at `level`: appends a zero block to the tree file (one
  // block write) and starts dirty. A capacity below 3 is fatal.
  virtual void init(int level, B_Tree* tree);
  // Inserts `e` into this subtree and takes it over. Returns 1 when this
  // node was split, with the new right neighbour in *new_node, else 0.
  virtual int insert(B_Entry* e, B_Node** new_node);
  // The last slot whose entry is not greater than `e`; -1 when all are.
  virtual int locate_entry(const B_Entry* e);
  // The slot of the first entry whose key equals `key`; else of the last
  // entry with a smaller key; -1 when all keys are greater.
  virtual int locate_key(const uint32_t* key);
  // Factories of this tree family.
  virtual B_Entry* new_one_entry();
  virtual B_Node* new_one_node();
  // Decodes a node block into this node (entries into the existing slots).
  virtual void read_from_buffer(const char* buf);
  // Removes slot `i`, shifting the later entries down; marks dirty.
  virtual void remove_at(int i);
  // The same without marking the node dirty.
  virtual void remove_in_memory(int i);
  // Checks order, parent entries and the sibling chain of every level of
  // this subtree; statistics: [0] += leaf entries, [1] += nodes. Any
  // inconsistency ends the program; otherwise returns true. Run through
  // B_Tree::check, which sets up the chain state.
  virtual bool check(double* statistics);
  // Moves the upper entries into a new right neighbour (*new_node, owned by
  // the caller) and relinks the level.
  virtual void split(B_Node** new_node);
  // Repairs the underflowing child of slot `i` by merging it with, or
  // moving entries from, a neighbouring child.
  virtual void treat_underflow(int i);
  // Encodes this node as a node block; `buf` is one block of zero bytes.
  virtual void write_to_buffer(char* buf);
  // Started on the root: appends to `list` the obj_addr of every leaf entry
  // whose key equals `key`, and writes into `next` (keysize words) the first
  // greater key met. Returns 0 when a non-leaf node on the way down has only
  // greater keys (nothing collected, `next` untouched), else 1.
  virtual int find_key(const uint32_t* key, uint32_t* next,
                       std::vector<int32_t>& list);
  // Follows `e` down with locate_entry, printing the path; true when the
  // leaf holds an entry with e's first key word and son == e's leafson.
  virtual bool trace_search(const B_Entry* e);
  // Writes the entries to standard output, one line each.
  virtual void print();
  // -1, 0 or 1 comparing `n` unsigned words, word 0 first.
  virtual int compare_keys(const uint32_t* a, const uint32_t* b, int n);

  // The slot of the first entry whose key equals e's key; else the slot
  // before the first greater key; num_entries - 1 when all are smaller.
  int locate_key_forward(const B_Entry* e);

 private:
  // The bulk load builds and reads whole levels of nodes; for plain trees
  // it recycles one node object, with its entries, from block to block.
  friend class B_Tree;
  // Loads block `block` into this loaded, clean node, as init_restore would;
  // a node of this very class decodes only its first entry, and is then
  // only good for reading that entry and the links.
  void reload_first_entry(int block);
  // Appends a block for a new right neighbour, links this node to it,
  // writes this node and becomes that new, empty neighbour: what init of a
  // new node on this level, the link and deleting this node would do.
  void renew_as_right_neighbour();
  // Writes the node to its block if it is dirty (through the tree's cache
  // when it has one).
  void write_back();
  // The block transfers and the node header, shared with the bulk load of
  // plain trees, which builds its leaves as block images.
  // Appends a zero block to the tree file; returns its number.
  static int32_t append_zero_block(B_Tree* tree);
  // Writes a node block image (through the tree's cache when it has one).
  static void write_image(B_Tree* tree, const char* buf, int32_t block);
  static void put_header(char* buf, int8_t level, int32_t count, int32_t left,
                         int32_t right);
  // A capacity below 3 for a new node is fatal.
  static void check_new_capacity(int capacity);
  // The capacity init gives a plain node at `level`, checked as init does.
  static int new_plain_capacity(B_Tree* tree, int level);
  // read_from_buffer from a view of the block, decoding no more than the
  // first `most` entries.
  void decode(const NodeView& view, int most);
  // Sets level, capacity and fresh entries for the block of `view` (which
  // checked them).
  void set_up_level(const NodeView& view);
  // The blocks of this node's class in `tree`: for a derived class one of
  // the node's entries tells the entry sizes, or a temporary entry from
  // new_one_entry when it has none.
  NodeFormat format_for(B_Tree* tree);
  void release_entries();
  // The sibling links of this node in its level's chain (see check).
  void check_links(double* statistics, bool last_of_level);
  // Fails a check: prints `msg`, the node and entry, and ends the program.
  void check_failed(const char* msg, int entry);
  void merge_children(int i, int j, B_Node* child, B_Node* sibling);
};

#endif  // BTREE_B_NODE_H_

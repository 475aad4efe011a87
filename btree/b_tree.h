// The paged B+-tree of multi-word keys over a block file.
#ifndef BTREE_B_TREE_H_
#define BTREE_B_TREE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <typeinfo>
#include <vector>

#include "storage/cache.h"

class B_Entry;
class B_Node;
class KeyListReader;
struct NodeFormat;

// Tree file: a block file named <name>.b whose data blocks each hold one
// node (see node_view.h for the node block); its user header holds the root
// block and the key size (see b_tree.cc).
//
// States: new (no file) -> open (init or init_restore) -> closed (close).
// Only an open tree builds, loads or searches; deleting an open tree is
// fatal. Nodes from load_node, get_son or the sibling loaders must be
// deleted before close.
//
// Trees that are built or changed are opened without a cache: node loads
// always bypass the cache, while write-backs of a tree with a cache go into
// it.
//
// The virtual operations are kept in this order: derived tree families
// override some of them.
class B_Tree : public Cacheable {
 public:
  // `file` (owned; null when not open) and `cache` (borrowed; must outlive
  // the tree's use of it; the tree is the owner key of its slots) come from
  // Cacheable.

  // Data block of the root node.
  int32_t root = 0;
  // Words per key.
  int32_t keysize = 0;
  // The root node while loaded, else null; owned.
  B_Node* root_ptr = nullptr;
  // Leaf chain state of a running check.
  int32_t last_leaf = -1;
  int32_t next_leaf = -1;
  // The bulk loads print progress lines only at 5 or less.
  int32_t verbose_level = 8;

  B_Tree() = default;
  B_Tree(const B_Tree&) = delete;
  B_Tree& operator=(const B_Tree&) = delete;

  // REQUIRES: the tree is not open. An open tree ends the program with
  // "b_tree::~b_tree - root_ptr not null. ..." or "... file not null. ...".
  virtual ~B_Tree();
  // Appends the tree file suffix ".b" to `name`.
  virtual void add_fname_ext(std::string& name);
  // Builds the tree bottom-up from the sorted key list at `path` (one record
  // per object: id, then keysize key words). Meant for a freshly created
  // tree. A list that cannot be opened reads as empty. A record that does
  // not follow the one before it (ascending keys, equal keys by ascending
  // id), or a key word outside 0 .. 2^32-1, is fatal.
  virtual void bulkload(const std::string& path);
  // Builds the tree from `count` leaf entries delivered by fill_next_entry
  // starting at `cursor`. Returns 0, or 1 when the source failed (the nodes
  // built so far are written, the root is unchanged).
  virtual int bulkload_from_memory(void*& cursor, int count);
  // Inserts every record of the text file at `path` (as read by
  // read_entry), checking the tree every 100 records. Stops at the first
  // record whose id cannot be read. A file that cannot be opened, or is not
  // a regular file, is fatal ("Could not open the data file <path>:
  // <reason>"), and so is a read of it that fails.
  virtual void build_by_insertion(const std::string& path);
  // Releases the root, writes the header, flushes the cache if any and
  // closes the file.
  virtual void close();
  // Deletes the leaf entry equal to `e` (B_Entry::is_equal). True when it
  // was found and removed; `e` is then closed and deleted, otherwise the
  // caller keeps it. A tree above one leaf whose nodes above the leaves
  // hold fewer than kLeastUpdatableCapacity entries is fatal.
  virtual bool delete_entry(B_Entry* e);
  // Deletes the root node if loaded (written back if dirty).
  virtual void del_root();
  // Reads one text record (id, then keysize key words) from `fp` into the
  // leaf entry `e`, echoing it to standard output; returns `e`, or null
  // (nothing read or printed) when no id can be read. A key word outside
  // -2^31 .. 2^32-1 is fatal.
  virtual B_Entry* read_entry(FILE* fp, B_Entry* e);
  // Creates an empty tree file <name>.b (replacing any old one, which is
  // looked at, not opened) holding two empty leaves, blocks 0 and 1; the
  // root is block 1.
  virtual void init(const std::string& name, int32_t blocklength, Cache* c,
                    int32_t keysize);
  // Opens the existing tree file <name>.b and reads root and keysize from
  // its header. A missing file, or a key size below 1 or too large for any
  // node of the file's block length to hold three entries, is fatal. With
  // kReadOnly the file is opened for reading only: nothing may change the
  // tree, and close writes no header.
  virtual void init_restore(const std::string& name, Cache* c,
                            FileAccess access = FileAccess::kReadWrite);
  // Inserts the leaf entry `e` and takes it over. REQUIRES: e->son ==
  // e->leafson, and nodes above the leaves of at least
  // kLeastUpdatableCapacity entries (for the tree's block length and key
  // size), else fatal.
  virtual void insert(B_Entry* e);
  // Loads the root node into root_ptr unless it is loaded.
  virtual void load_root();
  // The node of data block `block` (one block read); the caller deletes it.
  virtual B_Node* load_node(int32_t block);
  // Factories of this tree family.
  virtual B_Entry* new_one_entry();
  virtual B_Node* new_one_node();
  // Root and keysize from the user header; returns the bytes used (8).
  virtual int read_header_from_buffer(const char* buf);
  // Fills leaf entry `e` from the in-memory source at `cursor` and advances
  // it; 0 on success. This class has no source and returns 1.
  virtual int fill_next_entry(void*& cursor, B_Entry* e);
  // Checks the whole tree (see B_Node::check); statistics[2] becomes the
  // root's capacity. Releases the root. Returns true.
  virtual bool check(double* statistics);
  // Root and keysize into the user header; returns the bytes written (8).
  virtual int write_header_to_buffer(char* buf);

  // Insertion splits a node that reaches capacity - 1 entries and keeps
  // (capacity - 1) / 2 of them. Below this capacity a node above the leaves
  // keeps one entry: it has no fan-out (the tree grows a level with about
  // every leaf) and a deletion can empty its only child. Trees with smaller
  // nodes above the leaves are built by the bulk load only.
  static constexpr int kLeastUpdatableCapacity = 5;

  // The layout of this tree's node blocks, for views of them (node_view.h):
  // block length, key size and the entry sizes of its node class's
  // entries. REQUIRES: the tree is open.
  NodeFormat node_format();

 private:
  // A running check keeps its chain state above the leaves here.
  friend class B_Node;
  class LevelBuilder;
  class LeafImageBuilder;
  // True for a tree of this very class, whose factories make plain nodes
  // and entries.
  bool is_plain() const { return &typeid(*this) == &typeid(B_Tree); }
  // Ends the program, naming `where` and the `change` refused, when the
  // nodes above the leaves hold fewer than kLeastUpdatableCapacity entries.
  // REQUIRES: the root is loaded.
  void check_updatable(const char* where, const char* change);
  // The leaf level of bulkload, with the factories and virtual operations
  // of derived trees, and the same for plain trees without them. Both give
  // the level's first and last block.
  void bulkload_leaves(KeyListReader& in, int32_t* first, int32_t* last);
  void bulkload_leaves_plain(KeyListReader& in, int32_t* first, int32_t* last);
  // Builds the levels above the leaves, whose blocks run from `first` to
  // `last`; returns the root block.
  int32_t build_upper_levels(int32_t first, int32_t last, bool verbose);

  // The state of a running check besides last_leaf and next_leaf (see
  // B_Node::check): for each level above the leaves, at index level - 1,
  // the last node visited and its right link; and the level whose next
  // node visited is the last node of its level.
  std::vector<int32_t> check_last_;
  std::vector<int32_t> check_next_;
  int32_t check_end_level_ = -1;
};

#endif  // BTREE_B_TREE_H_

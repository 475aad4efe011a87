#include "btree/b_tree.h"

#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_entry_inline.h"
#include "btree/b_node.h"
#include "btree/key_list_reader.h"
#include "btree/node_view.h"
#include "storage/block_file.h"
#include "storage/coding.h"
#include "storage/fatal.h"
#include "storage/text_file.h"
#include "storage/text_scan.h"
#include "storage/text_stream.h"
#include "storage/utils.h"

// Tree file header block (little-endian):
// OFFSET SIZE             FIELD
//   0     4               block length   (block file)
//   4     4               data blocks    (block file)
//   8     4               root block
//  12     4               keysize
//  16     to block end    zero bytes
// The user header (from offset 8) is written only by close.

// The open and the previous node of one level under construction. Nodes are
// filled to capacity; the previous node is held until its right neighbour
// exists, so that its right link is in it when it is written.
//
// A tree of this very class makes nodes and entries of the plain classes.
// For those the builder recycles the previous node's object, entries and
// all, as that neighbour, and enters without virtual calls: the blocks, and
// the order in which they are written, are those of a new node per block.
// Derived trees get a node from new_one_node for every block.
class B_Tree::LevelBuilder {
 public:
  LevelBuilder(B_Tree* tree, int level)
      : tree_(tree), level_(level), plain_(tree->is_plain()) {}
  ~LevelBuilder() { finish(); }

  // Opens a node at the end of the file unless one is open, linking it to
  // the previous node, which is then written.
  void open_node() {
    if (open_ != nullptr) return;
    if (plain_ && !first_) {
      prev_->renew_as_right_neighbour();
      open_ = prev_;
    } else {
      open_ = tree_->new_one_node();
      open_->init(level_, tree_);
      if (first_) first_block_ = open_->block;
      if (prev_ != nullptr) {
        open_->left_sibling = prev_->block;
        prev_->right_sibling = open_->block;
        delete prev_;
      }
    }
    prev_ = nullptr;
    first_ = false;
    last_block_ = open_->block;
  }

  // Enters `e` into the open node; a node that becomes full is closed.
  void enter(B_Entry* e) {
    B_Node* n = open_;
    const int count = n->num_entries;
    if (plain_ && (count == 0 || n->entries[count - 1]->compare_plain(e) <= 0)) {
      n->entries[count]->set_from_plain(e);
      n->num_entries = count + 1;
      n->dirty = true;
    } else {
      n->enter(e);
    }
    close_if_full();
  }

  // Writes the nodes still held.
  void finish() {
    delete prev_;
    delete open_;
    prev_ = open_ = nullptr;
  }

  int32_t first_block() const { return first_block_; }
  int32_t last_block() const { return last_block_; }

 private:
  void close_if_full() {
    if (open_->num_entries == open_->capacity) {
      prev_ = open_;
      open_ = nullptr;
    }
  }

  B_Tree* const tree_;
  const int level_;
  const bool plain_;
  B_Node* open_ = nullptr;
  B_Node* prev_ = nullptr;
  bool first_ = true;
  int32_t first_block_ = 0;
  int32_t last_block_ = 0;
};

// The leaf level of a plain tree's bulk load, built as the image of the
// open leaf's block instead of in node and entry objects: the blocks, their
// bytes and the order of the writes are those of a LevelBuilder.
class B_Tree::LeafImageBuilder {
 public:
  explicit LeafImageBuilder(B_Tree* tree)
      : tree_(tree),
        k_(tree->keysize),
        size_(B_Entry::size_plain(k_, 0)),
        image_(static_cast<size_t>(tree->file->get_blocklength()), 0) {}
  ~LeafImageBuilder() { finish(); }

  // As LevelBuilder::open_node.
  void open_node() {
    if (open_) return;
    if (first_) {
      capacity_ = B_Node::new_plain_capacity(tree_, 0);
      block_ = first_block_ = B_Node::append_zero_block(tree_);
      first_ = false;
    } else {
      // The previous node is full and held.
      const int32_t right = B_Node::append_zero_block(tree_);
      write(right);
      memset(records(), 0, static_cast<size_t>(count_) * size_);
      left_ = block_;
      block_ = right;
      count_ = 0;
      held_ = false;
    }
    open_ = true;
    last_block_ = block_;
  }

  // Appends the leaf record `key`, `id`. REQUIRES: it follows the record
  // entered before (the bulk load's ordering test), so that B_Node::enter
  // would put it at the end too.
  void enter(const uint32_t* key, int32_t id) {
    B_Entry::put_leaf(records() + static_cast<size_t>(count_) * size_, key, k_,
                      id, -1);
    if (++count_ == capacity_) {
      held_ = true;
      open_ = false;
    }
  }

  // Writes the node still held or open.
  void finish() {
    if (held_ || open_) write(-1);
    held_ = open_ = false;
  }

  int32_t first_block() const { return first_block_; }
  int32_t last_block() const { return last_block_; }

 private:
  char* records() { return image_.data() + node_layout::kHeaderSize; }

  void write(int32_t right) {
    B_Node::put_header(image_.data(), 0, count_, left_, right);
    B_Node::write_image(tree_, image_.data(), block_);
  }

  B_Tree* const tree_;
  const int k_;
  const int size_;
  std::vector<char> image_;
  int capacity_ = 0;
  int count_ = 0;
  int32_t block_ = -1;
  int32_t left_ = -1;
  bool first_ = true;
  bool open_ = false;
  // The last node filled, not yet written: its right neighbour comes first.
  bool held_ = false;
  int32_t first_block_ = 0;
  int32_t last_block_ = 0;
};

// Each level occupies one contiguous run of blocks, appended in one go. A
// plain tree reads every child into one recycled node, and of each only the
// first entry, which is all that its parent entry takes.
int32_t B_Tree::build_upper_levels(int32_t first, int32_t last, bool verbose) {
  const bool plain = is_plain();
  for (int level = 1; last > first; level++) {
    if (verbose) {
      print_indent(5);
      printf("building nodes at level %d...\n", level);
    }
    LevelBuilder builder(this, level);
    B_Node* child = nullptr;
    B_Entry* e = nullptr;
    for (int32_t b = first; b <= last; b++) {
      if (child != nullptr) {
        child->reload_first_entry(b);
      } else {
        child = new_one_node();
        child->init_restore(this, b);
      }
      if (e == nullptr) {
        e = new_one_entry();
        e->init(this, level);
      }
      e->set_from_child(child);
      builder.open_node();
      builder.enter(e);
      if (!plain) {
        e->close();
        delete e;
        e = nullptr;
        delete child;
        child = nullptr;
      }
    }
    delete child;
    if (e != nullptr) {
      e->close();
      delete e;
    }
    builder.finish();
    first = builder.first_block();
    last = builder.last_block();
  }
  return first;
}

namespace {

void release(B_Entry* e) {
  if (e == nullptr) return;
  e->close();
  delete e;
}

// Key words of read_entry: what "%d" reads, plus the words above 2^31 - 1
// that an unsigned key can hold.
constexpr int64_t kWordMin = INT32_MIN;
constexpr int64_t kWordMax = UINT32_MAX;

}  // namespace

B_Tree::~B_Tree() {
  if (root_ptr != nullptr)
    fatal("b_tree::~b_tree - root_ptr not null. you forgot to call close().\n");
  if (file != nullptr)
    fatal("b_tree::~b_tree - file not null. you forgot to call close().\n");
}

void B_Tree::add_fname_ext(std::string& name) { name += ".b"; }

namespace {

// Reads the next record of a key list into `id` and the `keysize` words of
// `key`; false at the end of the list (no id, or a negative one).
bool read_record(KeyListReader& in, int keysize, int32_t* id, uint32_t* key) {
  if (!in.read_int(id) || *id < 0) return false;
  for (int w = 0; w < keysize; w++) {
    if (in.read_word(&key[w]) == KeyListReader::Word::kOutOfRange)
      fatal("B_Tree::bulkload - key word %d of record %d is out of range\n", w,
            *id);
  }
  return true;
}

[[noreturn]] void ordering_error(int32_t prev_son, uint32_t prev_word,
                                 int32_t son, uint32_t word) {
  fatal("%d %u \n%d %u \nError in B_Tree::bulkload -- ordering error. "
        "Perhaps something wrong in sorting.\n",
        prev_son, prev_word, son, word);
}

}  // namespace

void B_Tree::bulkload(const std::string& path) {
  KeyListReader in(path, "B_Tree::bulkload");
  if (verbose_level <= 5) printf("building the leaf level...\n");
  int32_t first, last;
  if (is_plain())
    bulkload_leaves_plain(in, &first, &last);
  else
    bulkload_leaves(in, &first, &last);
  root = build_upper_levels(first, last, verbose_level <= 5);
}

void B_Tree::bulkload_leaves(KeyListReader& in, int32_t* first, int32_t* last) {
  LevelBuilder leaves(this, 0);
  B_Entry* prev = nullptr;
  for (;;) {
    B_Entry* e = new_one_entry();
    e->init(this, 0);
    if (!read_record(in, keysize, &e->son, e->key)) {
      release(e);
      break;
    }
    e->leafson = e->son;
    leaves.open_node();
    if (prev != nullptr && prev->compare(e) != -1) {
      // Both entries go before the program ends: held only by pointers
      // that are dead after the call, they would be reported as leaks.
      const int32_t prev_son = prev->son, son = e->son;
      const uint32_t prev_word = prev->key[0], word = e->key[0];
      release(prev);
      release(e);
      ordering_error(prev_son, prev_word, son, word);
    }
    if (prev == nullptr) {
      prev = new_one_entry();
      prev->init(this, 0);
    }
    prev->set_from(e);
    leaves.enter(e);
    release(e);
  }
  leaves.finish();
  release(prev);
  *first = leaves.first_block();
  *last = leaves.last_block();
}

// The same for the plain classes, with the record and the one before it in
// two word arrays instead of entries.
void B_Tree::bulkload_leaves_plain(KeyListReader& in, int32_t* first,
                                   int32_t* last) {
  LeafImageBuilder leaves(this);
  // Word 0 is there (and zero) even for keysize 0, for the ordering message.
  const int k = keysize;
  const int words = k > 0 ? k : 1;
  std::vector<uint32_t> both(2 * static_cast<size_t>(words), 0);
  uint32_t* key = both.data();
  uint32_t* prev_key = key + words;
  int32_t id = 0, prev_id = 0;
  bool first_record = true;
  while (read_record(in, k, &id, key)) {
    leaves.open_node();
    if (!first_record &&
        btree_words::compare(prev_key, prev_id, key, id, k) != -1)
      ordering_error(prev_id, prev_key[0], id, key[0]);
    leaves.enter(key, id);
    std::swap(key, prev_key);
    prev_id = id;
    first_record = false;
  }
  leaves.finish();
  *first = leaves.first_block();
  *last = leaves.last_block();
}

int B_Tree::bulkload_from_memory(void*& cursor, int count) {
  LevelBuilder leaves(this, 0);
  for (int i = 0; i < count; i++) {
    B_Entry* e = new_one_entry();
    e->init(this, 0);
    if (fill_next_entry(cursor, e) != 0) {
      release(e);
      return 1;  // the builder writes the nodes built so far
    }
    leaves.open_node();
    leaves.enter(e);
    release(e);
  }
  leaves.finish();
  root = build_upper_levels(leaves.first_block(), leaves.last_block(), false);
  return 0;
}

void B_Tree::build_by_insertion(const std::string& path) {
  TextStream in;
  if (!in.open(path, "B_Tree::build_by_insertion"))
    fatal("Could not open the data file %s: %s\n", path.c_str(),
          open_fault_reason(in.opened()).c_str());
  FILE* fp = in.file();
  int count = 0;
  while (!feof(fp)) {
    count++;
    if (count % 100 == 0) printf("inserting object %d\n", count);
    B_Entry* e = new_one_entry();
    e->init(this, 0);
    if (read_entry(fp, e) == nullptr) {
      release(e);
      break;
    }
    if (e->son == 1) printf("###############%f\n", static_cast<double>(e->key[0]));
    insert(e);
    if (count % 100 == 0) {
      double statistics[3] = {0, 0, 0};
      check(statistics);
      if (compare_with_tolerance(statistics[0], count) != 0)
        fatal("wrong number of objects in the tree\n");
    }
  }
  in.close();
  printf("\n");
  del_root();
}

void B_Tree::close() {
  if (file == nullptr) return;
  del_root();
  // A tree opened for reading has changed nothing to write back.
  if (file->writable()) {
    std::vector<char> header(file->get_blocklength(), 0);
    write_header_to_buffer(header.data());
    file->set_header(header.data());
  }
  if (cache != nullptr) cache->flush();
  delete file;
  file = nullptr;
}

void B_Tree::check_updatable(const char* where, const char* change) {
  // A root above the leaves has the capacity of every such node.
  const int capacity =
      root_ptr->level > 0 ? root_ptr->capacity : node_format().capacity(1);
  if (capacity < kLeastUpdatableCapacity)
    fatal("%s - nodes above the leaves hold %d entries in blocks of %d bytes; "
          "%s needs %d or more\n",
          where, capacity, file->get_blocklength(), change,
          kLeastUpdatableCapacity);
}

bool B_Tree::delete_entry(B_Entry* e) {
  load_root();
  // Deleting from a lone leaf changes no node above the leaves.
  if (root_ptr->level > 0) check_updatable("B_Tree::delete_entry", "deletion");
  int r = root_ptr->delete_entry(e);
  // A non-leaf root left with one entry gives way to its only child.
  if (r == 1) root = root_ptr->entries[0]->son;
  del_root();
  return r != 2;
}

void B_Tree::del_root() {
  delete root_ptr;
  root_ptr = nullptr;
}

B_Entry* B_Tree::read_entry(FILE* fp, B_Entry* e) {
  int32_t id;
  if (!scan_percent_d(fp, &id)) return nullptr;
  skip_space_to_end(fp);
  e->son = static_cast<int32_t>(id);
  printf("%d ", e->son);
  for (int w = 0; w < keysize; w++) {
    int64_t v;
    if (!scan_percent_d_wide(fp, &v)) {
      printf("%f ", static_cast<double>(e->key[w]));
      continue;
    }
    if (v < kWordMin || v > kWordMax)
      fatal("B_Tree::read_entry - key word %d of record %d is out of range\n",
            w, e->son);
    e->key[w] = static_cast<uint32_t>(v);
    printf("%f ", static_cast<double>(v));
  }
  printf("\n");
  skip_space_to_end(fp);
  e->leafson = e->son;
  return e;
}

void B_Tree::init(const std::string& name, int32_t blocklength, Cache* c,
                  int32_t key_words) {
  std::string path = name;
  add_fname_ext(path);
  // Looked at, not opened: opening a named pipe would wait for a writer.
  if (path_exists(path)) std::remove(path.c_str());
  file = new BlockFile(path, blocklength);
  cache = c;
  keysize = key_words;
  // Block 0 is an empty leaf that nothing refers to; block 1 is the root.
  for (int i = 0; i < 2; i++) {
    root_ptr = new_one_node();
    root_ptr->init(0, this);
    root = root_ptr->block;
    del_root();
  }
}

void B_Tree::init_restore(const std::string& name, Cache* c,
                          FileAccess access) {
  std::string path = name;
  add_fname_ext(path);
  if (!path_exists(path)) fatal("tree file %s does not exist\n", path.c_str());
  file = new BlockFile(path, 4096, access);
  cache = c;
  root_ptr = nullptr;
  std::vector<char> header(file->get_blocklength());
  file->read_header(header.data());
  read_header_from_buffer(header.data());
  if (keysize < 1)
    fatal("B_Tree::init_restore - key size %d in %s is below 1\n", keysize,
          path.c_str());
  // No node with a larger key size could hold three entries; the bound also
  // keeps every entry size within int range.
  const int32_t most =
      (file->get_blocklength() - node_layout::kHeaderSize) / 12;
  if (keysize > most)
    fatal("B_Tree::init_restore - key size %d in %s is above %d\n", keysize,
          path.c_str(), most);
}

void B_Tree::insert(B_Entry* e) {
  if (e->son != e->leafson)
    fatal("B_Tree::insert - son and leafson unequal\n");
  load_root();
  check_updatable("B_Tree::insert", "insertion");
  B_Node* split_off = nullptr;
  if (root_ptr->insert(e, &split_off) == 1) {
    // The tree grows a level; the old root keeps its block.
    B_Node* old_root = root_ptr;
    root_ptr = nullptr;
    B_Node* new_root = new_one_node();
    new_root->init(old_root->level + 1, this);
    new_root->add_child(old_root);
    new_root->add_child(split_off);
    root = new_root->block;
    root_ptr = new_root;
  }
  del_root();
}

void B_Tree::load_root() {
  if (root_ptr != nullptr) return;
  root_ptr = new_one_node();
  root_ptr->init_restore(this, root);
}

B_Node* B_Tree::load_node(int32_t block) {
  B_Node* n = new_one_node();
  n->init_restore(this, block);
  return n;
}

B_Entry* B_Tree::new_one_entry() { return new B_Entry(); }

B_Node* B_Tree::new_one_node() { return new B_Node(); }

int B_Tree::read_header_from_buffer(const char* buf) {
  root = get_int32(buf);
  keysize = get_int32(buf + 4);
  return 8;
}

int B_Tree::fill_next_entry(void*& /*cursor*/, B_Entry* /*e*/) { return 1; }

bool B_Tree::check(double* statistics) {
  last_leaf = next_leaf = -1;
  load_root();
  check_last_.assign(root_ptr->level, -1);
  check_next_.assign(root_ptr->level, -1);
  check_end_level_ = root_ptr->level;  // the root is alone on its level
  statistics[2] = root_ptr->capacity;
  bool r = root_ptr->check(statistics);
  del_root();
  return r;
}

NodeFormat B_Tree::node_format() {
  if (is_plain()) return NodeFormat::plain(file->get_blocklength(), keysize);
  std::unique_ptr<B_Node> n(new_one_node());
  return n->format_for(this);
}

int B_Tree::write_header_to_buffer(char* buf) {
  put_int32(buf, root);
  put_int32(buf + 4, keysize);
  return 8;
}

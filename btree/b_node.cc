#include "btree/b_node.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_entry_inline.h"
#include "btree/b_tree.h"
#include "btree/node_view.h"
#include "storage/block_file.h"
#include "storage/cache.h"
#include "storage/coding.h"
#include "storage/fatal.h"
#include "storage/utils.h"

// The node block layout: see node_view.h, which holds its one table.

namespace {

int blocklength_of(const B_Tree* tree) {
  return tree->file->get_blocklength();
}

// One block of bytes, on the stack for the usual block lengths: nodes are
// loaded and written far too often for a heap block each time.
class BlockBuffer {
 public:
  explicit BlockBuffer(int n) {
    if (n > kStackBytes) {
      heap_ = std::make_unique<char[]>(static_cast<size_t>(n));
      data_ = heap_.get();
    }
  }
  BlockBuffer(int n, char fill) : BlockBuffer(n) {
    memset(data_, fill, static_cast<size_t>(n));
  }
  char* data() { return data_; }

 private:
  static constexpr int kStackBytes = 4096;
  char stack_[kStackBytes];
  std::unique_ptr<char[]> heap_;
  char* data_ = stack_;
};

// A node of this very class makes its entries with B_Node::new_one_entry.
bool is_plain(const B_Node* node) { return &typeid(*node) == &typeid(B_Node); }

}  // namespace

B_Node::~B_Node() {
  write_back();
  release_entries();
}

void B_Node::write_back() {
  if (!dirty) return;
  // The zero fill gives the bytes after the last entry a defined value in the stored block.
  BlockBuffer buf(blocklength_of(my_tree), 0);
  write_to_buffer(buf.data());
  write_image(my_tree, buf.data(), block);
  dirty = false;
}

void B_Node::write_image(B_Tree* tree, const char* buf, int32_t at_block) {
  if (tree->cache != nullptr)
    tree->cache->write_block(buf, at_block, tree);
  else
    tree->file->write_block(buf, at_block);
}

int32_t B_Node::append_zero_block(B_Tree* tree) {
  BlockBuffer zeros(blocklength_of(tree), 0);
  return tree->file->append_block(zeros.data());
}

void B_Node::check_new_capacity(int capacity) {
  // A node splits on reaching capacity - 1 entries and keeps (capacity - 1) / 2 of them. With
  // capacity 3 that is 2 entries split 1 and 1; with capacity 2 a single entry would split 0 and
  // 1, leaving an empty node.
  if (capacity < 3)
    fatal("capacity = %d\nb_node::init - capacity too small.\n", capacity);
}

int B_Node::new_plain_capacity(B_Tree* tree, int at_level) {
  const int n =
      NodeFormat::plain(blocklength_of(tree), tree->keysize).capacity(at_level);
  check_new_capacity(n);
  return n;
}

void B_Node::put_header(char* buf, int8_t at_level, int32_t count, int32_t left,
                        int32_t right) {
  buf[node_layout::kLevel] = static_cast<char>(at_level);
  put_int32(buf + node_layout::kCount, count);
  put_int32(buf + node_layout::kLeft, left);
  put_int32(buf + node_layout::kRight, right);
}

void B_Node::release_entries() {
  if (entries == nullptr) return;
  B_Entry::release_slots(entries, capacity);
  delete[] entries;
  entries = nullptr;
}

// Takes ownership of child. enter copies the temporary entry into a slot, so that entry is still
// closed and deleted here.
void B_Node::add_child(B_Node* child) {
  B_Entry* e = new_one_entry();
  e->init(my_tree, level);
  e->set_from_child(child);
  enter(e);
  e->close();
  delete e;
  delete child;
}

// On the root's level a leaf may shrink to nothing, and an inner node underflows when one child is
// left. Elsewhere the limit is (capacity - 2) / 2, so with capacity 10 a node underflows at 4
// entries or fewer.
bool B_Node::is_underflow() {
  const B_Node* root = my_tree->root_ptr;
  if (root != nullptr && level == root->level)
    return level > 0 && num_entries == 1;
  return num_entries <= (capacity - 2) / 2;
}

bool B_Node::is_overflow() { return num_entries == capacity - 1; }

int B_Node::choose_subtree(const B_Entry* e) { return locate_entry(e); }

// Returns 0 when the entry was removed, 1 when it was removed and this node now underflows, and 2
// when no leaf entry matched. Only a match closes and deletes e; after a 2 it still belongs to the
// caller.
int B_Node::delete_entry(B_Entry* e) {
  if (level == 0) {
    for (int i = 0; i < num_entries; i++) {
      if (!entries[i]->is_equal(e)) continue;
      e->close();
      delete e;
      remove_at(i);
      return is_underflow() ? 1 : 0;
    }
    return 2;
  }
  int p = choose_subtree(e);
  if (p == -1)
    fatal("follow = -1 in B_Node::delete_entry, meaning entry not found.\n");
  B_Node* child = entries[p]->get_son();
  int r = child->delete_entry(e);
  // The removal may have taken the child's first entry, so its key is copied up while the child is
  // still loaded.
  entries[p]->set_from_child(child);
  dirty = true;
  entries[p]->del_son();
  if (r != 1) return r;
  treat_underflow(p);
  return is_underflow() ? 1 : 0;
}

void B_Node::enter(B_Entry* e) {
  // The slot num_entries is written: a full node (a bulk-loaded one, which
  // takes no insertions) would be overrun.
  if (num_entries >= capacity)
    fatal("B_Node::enter - node %d holds %d of %d entries; a full node takes no entry\n",
          block, num_entries, capacity);
  int p = locate_entry(e);
  for (int i = num_entries; i >= p + 2; i--) entries[i]->set_from(entries[i - 1]);
  entries[p + 1]->set_from(e);
  num_entries++;
  dirty = true;
}

int B_Node::get_header_size() { return node_layout::kHeaderSize; }

B_Entry** B_Node::new_entries(int n) {
  B_Entry** slots = new B_Entry*[n];
  if (is_plain(this)) {
    B_Entry::make_plain(slots, n, my_tree, level);
    return slots;
  }
  for (int i = 0; i < n; i++) {
    slots[i] = new_one_entry();
    slots[i]->init(my_tree, level);
  }
  return slots;
}

B_Node* B_Node::get_left_sibling() {
  if (left_sibling == -1) return nullptr;
  B_Node* n = new_one_node();
  n->init_restore(my_tree, left_sibling);
  return n;
}

B_Node* B_Node::get_right_sibling() {
  if (right_sibling == -1) return nullptr;
  B_Node* n = new_one_node();
  n->init_restore(my_tree, right_sibling);
  return n;
}

NodeFormat B_Node::format_for(B_Tree* tree) {
  const int blocklength = blocklength_of(tree);
  if (is_plain(this)) return NodeFormat::plain(blocklength, tree->keysize);
  // The entry sizes of this node's own entry class: an entry of the node
  // tells (sizes follow from the level asked and the tree alone), else a
  // probe entry, so reloads and reads of a set-up node allocate none.
  if (entries != nullptr && entries[0] != nullptr &&
      entries[0]->my_tree == tree)
    return {blocklength, tree->keysize, entries[0]->get_size(0),
            entries[0]->get_size(1)};
  B_Entry* probe = new_one_entry();
  probe->init(tree, 0);
  const NodeFormat format = {blocklength, tree->keysize, probe->get_size(0),
                             probe->get_size(1)};
  probe->close();
  delete probe;
  return format;
}

void B_Node::set_up_level(const NodeView& view) {
  level = static_cast<int8_t>(view.level());
  capacity = view.capacity();
  entries = new_entries(capacity);
}

void B_Node::init_restore(B_Tree* tree, int at_block) {
  BlockBuffer buf(blocklength_of(tree));
  tree->file->read_block(buf.data(), at_block);
  init_from_image(tree, at_block, buf.data());
}

void B_Node::init_from_image(B_Tree* tree, int at_block, const char* image) {
  my_tree = tree;
  num_entries = 0;
  dirty = false;
  block = at_block;
  const NodeView view(image, at_block, format_for(tree));
  set_up_level(view);
  if (is_plain(this))
    decode(view, capacity);
  else
    read_from_buffer(image);
}

void B_Node::reload_first_entry(int at_block) {
  write_back();
  num_entries = 0;
  block = at_block;
  BlockBuffer buf(blocklength_of(my_tree));
  my_tree->file->read_block(buf.data(), block);
  const NodeView view(buf.data(), block, format_for(my_tree));
  if (view.level() != level) {
    release_entries();
    set_up_level(view);
  }
  // A plain node fills slot 0 only, though num_entries takes the block's full count. The other
  // slots keep older contents, so the node must not be written in this state.
  if (is_plain(this))
    decode(view, 1);
  else
    read_from_buffer(buf.data());
}

// Stores this node and turns the same object into its empty right neighbour, reusing the slots. If
// block 7 gets new block 12, the image of 7 is written with right link 12, then the object becomes
// block 12 with left link 7. Changing block before write_back would store the old entries under
// the new number.
void B_Node::renew_as_right_neighbour() {
  const int32_t right = append_zero_block(my_tree);
  right_sibling = right;
  dirty = true;
  write_back();
  left_sibling = block;
  right_sibling = -1;
  block = right;
  num_entries = 0;
  dirty = true;
}

void B_Node::init(int at_level, B_Tree* tree) {
  my_tree = tree;
  left_sibling = right_sibling = -1;
  num_entries = 0;
  level = static_cast<int8_t>(at_level);
  capacity = format_for(tree).capacity(level);
  check_new_capacity(capacity);
  entries = new_entries(capacity);
  block = append_zero_block(tree);
  dirty = true;
}

// Takes ownership of e, which the leaf copies and deletes. Returns 1 after a split, with the new
// right node handed to the caller through new_node; on 0 new_node is not touched.
int B_Node::insert(B_Entry* e, B_Node** new_node) {
  if (level == 0) {
    enter(e);
    e->close();
    delete e;
  } else {
    int p = choose_subtree(e);
    // An entry below every key goes into child 0, whose first key changes.
    const bool first_changes = p == -1;
    if (first_changes) p = 0;
    B_Node* child = entries[p]->get_son();
    B_Node* child_new = nullptr;
    int r = child->insert(e, &child_new);
    if (first_changes) {
      entries[p]->set_from_child(child);
      dirty = true;
    }
    entries[p]->del_son();
    if (r == 1) add_child(child_new);
  }
  if (!is_overflow()) return 0;
  split(new_node);
  return 1;
}

int B_Node::locate_entry(const B_Entry* e) {
  for (int i = num_entries - 1; i >= 0; i--)
    if (entries[i]->compare(e) <= 0) return i;
  return -1;
}

// Finds the first slot holding the key, or else the last smaller one. In 10, 20, 20, 30 the key 20
// is noted at slot 2, then at slot 1, and the 10 ends the scan with 1; key 25 gives 2 and key 5
// gives -1.
int B_Node::locate_key(const uint32_t* key) {
  const int k = my_tree->keysize;
  int equal = -1;
  for (int i = num_entries - 1; i >= 0; i--) {
    int c = compare_keys(entries[i]->key, key, k);
    if (c < 0) return equal >= 0 ? equal : i;
    if (c == 0) equal = i;
  }
  return equal;
}

B_Entry* B_Node::new_one_entry() { return new B_Entry(); }

B_Node* B_Node::new_one_node() { return new B_Node(); }

void B_Node::read_from_buffer(const char* buf) {
  decode(NodeView(buf, block, format_for(my_tree)), capacity);
}

void B_Node::decode(const NodeView& view, int most) {
  num_entries = view.count();
  left_sibling = view.left();
  right_sibling = view.right();
  const int n = num_entries < most ? num_entries : most;
  for (int i = 0; i < n; i++) {
    B_Entry* e = entries[i];
    if (B_Entry::is_plain(e))
      e->read_plain(view.entry(i));
    else
      e->read_from_buffer(view.entry(i));
  }
}

void B_Node::remove_at(int i) {
  remove_in_memory(i);
  dirty = true;
}

// Leaves dirty alone, so the caller decides whether the removal is stored. The shift can overwrite
// slot i's son_ptr without deleting the child, so a loaded child must be dropped or handed on
// first.
void B_Node::remove_in_memory(int i) {
  for (int j = i; j < num_entries - 1; j++) entries[j]->set_from(entries[j + 1]);
  num_entries--;
}

void B_Node::check_failed(const char* msg, int entry) {
  fatal("%sBlock %d, level %d, entry %d\nI am aborting...\n", msg, block, level,
        entry);
}

// The check walks the tree depth-first in slot order, so it meets the
// nodes of each level from left to right: each node's left link must name
// the node met before it on its level (-1 for the first), that node's
// right link must name it, and the right link of the last node must be -1.
// The last node of a level is the one reached through the last slot of the
// last node of the level above.
bool B_Node::check(double* statistics) {
  statistics[1] += 1;
  for (int i = 0; i + 1 < num_entries; i++)
    if (entries[i]->compare(entries[i + 1]) != -1)
      check_failed("Entry ordering error\n", i);
  if (level == 0) statistics[0] += num_entries;
  const bool last_of_level = level == my_tree->check_end_level_;
  check_links(statistics, last_of_level);
  if (level == 0) return true;
  const int k = my_tree->keysize;
  for (int j = 0; j < num_entries; j++) {
    B_Entry* e = entries[j];
    B_Node* child = e->get_son();
    // An empty child has no first entry for the parent entry to match.
    bool same = child->num_entries > 0;
    for (int w = 0; same && w < k; w++)
      same = compare_with_tolerance(e->key[w], child->entries[0]->key[w]) == 0;
    if (!same || e->leafson != child->entries[0]->leafson)
      check_failed("Entry content error\n", j);
    // Set before the descent, because the child compares its level with this value on entry.
    if (last_of_level && j == num_entries - 1)
      my_tree->check_end_level_ = level - 1;
    child->check(statistics);
    e->del_son();
  }
  return true;
}

void B_Node::check_links(double* statistics, bool last_of_level) {
  B_Tree* t = my_tree;
  int32_t* last = &t->last_leaf;
  int32_t* next = &t->next_leaf;
  if (level > 0) {
    // A check started below the root meets levels the tree did not size.
    const size_t at = static_cast<size_t>(level - 1);
    if (at >= t->check_last_.size()) {
      t->check_last_.resize(at + 1, -1);
      t->check_next_.resize(at + 1, -1);
    }
    last = &t->check_last_[at];
    next = &t->check_next_[at];
  }
  const int entry = num_entries > 0 ? num_entries - 1 : 0;
  if (left_sibling != *last)
    fatal("Left sibling ptr error\nBlock %d, level %d, entry %d\nCapacity = "
          "%d\nSeen %d entries so far.\nI am aborting...\n",
          block, level, entry, capacity, static_cast<int>(statistics[0]));
  // The node met before this one must link to it, also with a right link
  // of -1; and the last node links to nothing.
  if ((*last != -1 && *next != block) || (last_of_level && right_sibling != -1))
    check_failed("Right sibling ptr error\n", entry);
  *last = block;
  *next = right_sibling;
}

// Moves the upper half to a new node, which the caller then owns. With capacity 10, 9 entries
// become 4 here and 5 there. What remains in this node's upper slots stops counting once
// num_entries is lowered.
void B_Node::split(B_Node** new_node) {
  B_Node* right = new_one_node();
  right->init(level, my_tree);
  // The same entries move, in order, as entering and removing slot `keep`
  // one at a time would move them.
  const int keep = (capacity - 1) / 2;
  for (int j = keep; j < num_entries; j++) right->enter(entries[j]);
  num_entries = keep;
  dirty = true;
  right->right_sibling = right_sibling;
  right->left_sibling = block;
  right_sibling = right->block;
  if (right->right_sibling != -1) {
    // The old right neighbour still names this node as its left one, so it is loaded, relinked and
    // written back by the delete.
    B_Node* outer = new_one_node();
    outer->init_restore(my_tree, right->right_sibling);
    outer->left_sibling = right->block;
    outer->dirty = true;
    delete outer;
  }
  *new_node = right;
}

// Moves the child's entries to the sibling and removes slot i. With blocks 4, 5, 6 in a chain and
// child 5 merging into 6, block 6 gets left link 4 and block 4 gets right link 6.
void B_Node::merge_children(int i, int j, B_Node* child, B_Node* sibling) {
  for (int k = 0; k < child->num_entries; k++) sibling->enter(child->entries[k]);
  // The sibling takes the child's place in the level's chain.
  int outer_block;
  if (i < j) {
    sibling->left_sibling = outer_block = child->left_sibling;
  } else {
    sibling->right_sibling = outer_block = child->right_sibling;
  }
  if (outer_block != -1) {
    B_Node* outer = new_one_node();
    outer->init_restore(my_tree, outer_block);
    if (i < j)
      outer->right_sibling = sibling->block;
    else
      outer->left_sibling = sibling->block;
    outer->dirty = true;
    delete outer;
  }
  sibling->dirty = true;
  // Slot j is refreshed before remove_at, which shifts it when i < j. Slot i's child must be
  // dropped by then too, since the shift would overwrite its son_ptr.
  entries[j]->set_from_child(sibling);
  entries[j]->del_son();
  entries[i]->del_son();  // the child's block is no longer referred to
  remove_at(i);
}

void B_Node::treat_underflow(int i) {
  if (num_entries <= 1) return;
  const int j = i == num_entries - 1 ? i - 1 : i + 1;
  B_Node* child = entries[i]->get_son();
  B_Node* sibling = entries[j]->get_son();
  const int total = child->num_entries + sibling->num_entries;
  // The merged node stays below its own split point: in a derived tree the
  // leaves may hold fewer entries than this node.
  const int most = child->capacity < capacity ? child->capacity : capacity;
  if (total < most - 1) {
    merge_children(i, j, child, sibling);
  } else {
    // Each move is tested first, so that a short sibling is never emptied
    // and no slot past the sibling's entries is read.
    const int half = total / 2;
    if (j > i) {
      while (child->num_entries < half) {
        child->enter(sibling->entries[0]);
        sibling->remove_at(0);
      }
    } else {
      while (sibling->num_entries > half) {
        child->enter(sibling->entries[half]);
        sibling->remove_at(half);
      }
    }
    entries[i]->set_from_child(child);
    entries[j]->set_from_child(sibling);
    entries[i]->del_son();
    entries[j]->del_son();
  }
  dirty = true;
}

void B_Node::write_to_buffer(char* buf) {
  put_header(buf, level, num_entries, left_sibling, right_sibling);
  char* p = buf + get_header_size();
  for (int i = 0; i < num_entries; i++) {
    const B_Entry* e = entries[i];
    if (B_Entry::is_plain(e)) {
      e->write_plain(p);
      p += e->size_plain(level);
    } else {
      e->write_to_buffer(p);
      p += e->get_size(level);
    }
  }
}

// Appends the obj_addr of entries equal to key and copies the next greater key to next. Returns 0
// if an inner node on the path has no entry at or below the key, otherwise 1; if the leaf chain
// ends without a greater key, next is not written. The list holds this leaf's matches first, then
// those to the left, from right to left, then those to the right.
int B_Node::find_key(const uint32_t* key, uint32_t* next,
                     std::vector<int32_t>& list) {
  const int k = my_tree->keysize;
  if (level > 0) {
    int p = locate_key(key);
    if (p == -1) return 0;
    int r = entries[p]->get_son()->find_key(key, next, list);
    entries[p]->del_son();
    return r;
  }
  bool greater_found = false;
  for (int i = 0; i < num_entries; i++) {
    int c = compare_keys(entries[i]->key, key, k);
    if (c == 0) list.push_back(entries[i]->obj_addr);
    if (c > 0) {
      memcpy(next, entries[i]->key, sizeof(uint32_t) * k);
      greater_found = true;
      break;
    }
  }
  // The run of equal keys may have begun in the leaves to the left.
  if (num_entries > 0 && compare_keys(entries[0]->key, key, k) == 0) {
    B_Node* leaf = get_left_sibling();
    while (leaf != nullptr) {
      bool all_equal = true;
      for (int i = leaf->num_entries - 1; i >= 0 && all_equal; i--) {
        all_equal = compare_keys(leaf->entries[i]->key, key, k) == 0;
        if (all_equal) list.push_back(leaf->entries[i]->obj_addr);
      }
      // The next leaf is fetched before this one is deleted, since this one holds the link. The
      // walk goes on only while a whole leaf was equal.
      B_Node* left = all_equal ? leaf->get_left_sibling() : nullptr;
      delete leaf;
      leaf = left;
    }
  }
  if (greater_found) return 1;
  B_Node* leaf = get_right_sibling();
  while (leaf != nullptr) {
    for (int i = 0; i < leaf->num_entries; i++) {
      int c = compare_keys(leaf->entries[i]->key, key, k);
      if (c == 0) list.push_back(leaf->entries[i]->obj_addr);
      if (c > 0) {
        memcpy(next, leaf->entries[i]->key, sizeof(uint32_t) * k);
        delete leaf;
        return 1;
      }
    }
    B_Node* right = leaf->get_right_sibling();
    delete leaf;
    leaf = right;
  }
  return 1;
}

// Prints the path taken and tells whether a leaf entry matches. The leaf test looks only at key
// word 0 and the object id, so e->leafson must hold that id.
bool B_Node::trace_search(const B_Entry* e) {
  if (level == 0) {
    for (int i = 0; i < num_entries; i++)
      if (entries[i]->key[0] == e->key[0] && entries[i]->son == e->leafson)
        return true;
    return false;
  }
  int p = locate_entry(e);
  if (p == -1) return false;
  B_Node* child = entries[p]->get_son();
  printf("%f %d\n", static_cast<double>(e->key[0]), p);
  child->print();
  bool r = child->trace_search(e);
  entries[p]->del_son();
  return r;
}

void B_Node::print() {
  for (int i = 0; i < num_entries; i++) {
    const B_Entry* e = entries[i];
    const int32_t word = static_cast<int32_t>(e->key[0]);
    if (level <= 0)
      printf("%d %d %d \n", word, e->son, e->obj_addr);
    else
      printf("%d %d\n", word, e->leafson);
  }
  printf("\n");
}

int B_Node::compare_keys(const uint32_t* a, const uint32_t* b, int n) {
  for (int i = 0; i < n; i++) {
    if (a[i] > b[i]) return 1;
    if (a[i] < b[i]) return -1;
  }
  return 0;
}

// Picks a slot by the same rule as locate_key, but scans from the left and compares through the
// virtual compare_key. In 10, 20, 20, 30 key 20 gives 1, key 25 gives 2, key 5 gives -1 and key 40
// gives 3.
int B_Node::locate_key_forward(const B_Entry* e) {
  for (int i = 0; i < num_entries; i++) {
    int c = entries[i]->compare_key(e);
    if (c == 0) return i;
    if (c > 0) return i - 1;
  }
  return num_entries - 1;
}

#include "btree/b_entry.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "btree/b_entry_inline.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "storage/coding.h"
#include "storage/fatal.h"
#include "storage/free_list.h"

// The entry formats inside a node block: see b_entry_inline.h.

namespace {
FreeList plain_entries(sizeof(B_Entry));
}  // namespace

void* B_Entry::operator new(std::size_t size) { return plain_entries.get(size); }

void B_Entry::operator delete(void* p, std::size_t size) {
  plain_entries.put(p, size);
}

B_Entry::~B_Entry() {
  if (son_ptr != nullptr || key != nullptr || min != nullptr ||
      max != nullptr)
    fail_unclosed();
}

void B_Entry::fail_unclosed() const {
  const char* left = nullptr;
  if (son_ptr != nullptr)
    left = "son_ptr";
  else if (key != nullptr)
    left = "key";
  else if (min != nullptr)
    left = "min";
  else
    left = "max";
  fatal("B_Entry desctrutor -- %s not NULL. maybe you forgot to call close\n",
        left);
}

void B_Entry::close() {
  del_son();
  free_arrays();
}

void B_Entry::free_arrays() {
  // min and max live in the key's array.
  if (key != inline_words_) delete[] key;
  key = min = max = nullptr;
}

// Both batches are here, where the allocation, construction and
// destruction of an entry inline.
void B_Entry::make_plain(B_Entry** slots, int n, B_Tree* tree, int at_level) {
  for (int i = 0; i < n; i++) {
    B_Entry* e = new B_Entry();
    e->init_plain(tree, at_level);
    slots[i] = e;
  }
}

void B_Entry::release_slots(B_Entry** slots, int n) {
  for (int i = 0; i < n; i++) {
    B_Entry* e = slots[i];
    if (e == nullptr) continue;
    if (is_plain(e)) {
      // The qualified calls bypass virtual dispatch and repeat close and delete in the same order:
      // the child goes first, the destructor then finds null pointers, and the memory returns to
      // the free list.
      e->B_Entry::del_son();
      e->free_arrays();
      e->B_Entry::~B_Entry();
      B_Entry::operator delete(e, sizeof(B_Entry));
    } else {
      e->close();
      delete e;
    }
  }
}

int B_Entry::compare_key(const B_Entry* other) const {
  return btree_words::compare(key, other->key, my_tree->keysize);
}

int B_Entry::compare(const B_Entry* other) const {
  int c = compare_key(other);
  if (c != 0) return c;
  if (leafson < other->leafson) return -1;
  if (leafson > other->leafson) return 1;
  return 0;
}

void B_Entry::del_son() {
  delete son_ptr;
  son_ptr = nullptr;
}

bool B_Entry::is_equal(const B_Entry* other) const {
  if (level != other->level || son != other->son ||
      leafson != other->leafson || obj_addr != other->obj_addr ||
      min != other->min || max != other->max)
    return false;
  return memcmp(key, other->key, sizeof(uint32_t) * my_tree->keysize) == 0;
}

int B_Entry::get_size(int at_level) const { return size_plain(at_level); }

B_Node* B_Entry::get_son() {
  if (son_ptr == nullptr) {
    B_Node* child = new_one_node();
    son_ptr = child;
    child->init_restore(my_tree, son);
    // A child on the wrong level would be decoded with the wrong entry
    // format and break every later step.
    if (child->level != level - 1)
      fatal("B_Entry::get_son - block %d has level %d, expected %d\n", son,
            child->level, level - 1);
  }
  return son_ptr;
}

void B_Entry::init(B_Tree* tree, int at_level) { init_plain(tree, at_level); }

B_Node* B_Entry::new_one_node() { return new B_Node(); }

int B_Entry::read_from_buffer(const char* buf) { return read_plain(buf); }

void B_Entry::set_from(B_Entry* other) { set_from_plain(other); }

void B_Entry::set_from_child(B_Node* node) {
  const B_Entry* first = node->entries[0];
  son = node->block;
  btree_words::copy(key, first->key, my_tree->keysize);
  leafson = first->leafson;
}

int B_Entry::write_to_buffer(char* buf) const { return write_plain(buf); }

#include "btree/b_entry.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "storage/coding.h"
#include "storage/utils.h"

// Entry formats inside a node block (k = keysize, little-endian, packed):
//
// Leaf entry (level 0), 4k + 8 bytes:
// OFFSET SIZE FIELD
//   0     4k  key, word 0 first
//   4k    4   son (object id)
//   4k+4  4   obj_addr
// (leafson is not stored; reading sets it to son.)
//
// Non-leaf entry (level > 0), 12k + 8 bytes:
// OFFSET SIZE FIELD
//   0     4k  key of the child's first entry
//   4k    4   son (child block)
//   4k+4  4k  min
//   8k+4  4k  max
//   12k+4 4   leafson of the child's first entry

namespace {

void put_words(char* p, const uint32_t* w, int n) {
  for (int i = 0; i < n; i++) put_uint32(p + 4 * i, w[i]);
}

void get_words(const char* p, uint32_t* w, int n) {
  for (int i = 0; i < n; i++) w[i] = get_uint32(p + 4 * i);
}

// Sanitizer builds allocate every entry afresh, so that a use after
// delete is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycle = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif
#else
constexpr bool kRecycle = true;
#endif

struct FreeEntry {
  FreeEntry* next;
};
FreeEntry* free_entries = nullptr;

}  // namespace

void* B_Entry::operator new(std::size_t size) {
  if (kRecycle && size == sizeof(B_Entry) && free_entries != nullptr) {
    void* p = free_entries;
    free_entries = free_entries->next;
    return p;
  }
  return ::operator new(size);
}

void B_Entry::operator delete(void* p, std::size_t size) {
  if (kRecycle && size == sizeof(B_Entry)) {
    free_entries = new (p) FreeEntry{free_entries};
    return;
  }
  ::operator delete(p);
}

B_Entry::~B_Entry() {
  const char* left = nullptr;
  if (son_ptr != nullptr)
    left = "son_ptr";
  else if (key != nullptr)
    left = "key";
  else if (min != nullptr)
    left = "min";
  else if (max != nullptr)
    left = "max";
  else if (ma != nullptr)
    left = "ma";
  else if (mi != nullptr)
    left = "mi";
  if (left != nullptr)
    error(std::string("B_Entry desctrutor -- ") + left +
              " not NULL. maybe you forgot to call close\n",
          true);
}

void B_Entry::close() {
  del_son();
  // min and max live in the key's array.
  if (key != inline_words_) delete[] key;
  key = min = max = nullptr;
  delete[] mi;
  delete[] ma;
  mi = ma = nullptr;
}

int B_Entry::compare_key(const B_Entry* other) const {
  const int n = my_tree->keysize;
  for (int i = 0; i < n; i++) {
    if (key[i] < other->key[i]) return -1;
    if (key[i] > other->key[i]) return 1;
  }
  return 0;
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

int B_Entry::get_size(int at_level) const {
  const int k = my_tree->keysize;
  return at_level == 0 ? 4 * k + 8 : 12 * k + 8;
}

B_Node* B_Entry::get_son() {
  if (son_ptr == nullptr) {
    B_Node* child = new_one_node();
    son_ptr = child;
    child->init_restore(my_tree, son);
    // A child on the wrong level would be decoded with the wrong entry
    // format and break every later step.
    if (child->level != level - 1) {
      printf("B_Entry::get_son - block %d has level %d, expected %d\n", son,
             child->level, level - 1);
      error("", true);
    }
  }
  return son_ptr;
}

void B_Entry::init(B_Tree* tree, int at_level) {
  my_tree = tree;
  level = at_level;
  const int k = tree->keysize;
  const int words = at_level == 0 ? k : 3 * k;
  key = words <= kInlineWords ? inline_words_ : new uint32_t[words];
  memset(key, 0, sizeof(uint32_t) * words);
  if (at_level > 0) {
    min = key + k;
    max = key + 2 * k;
  }
}

B_Node* B_Entry::new_one_node() { return new B_Node(); }

int B_Entry::read_from_buffer(const char* buf) {
  const int k = my_tree->keysize;
  get_words(buf, key, k);
  son = get_int32(buf + 4 * k);
  if (level == 0) {
    obj_addr = get_int32(buf + 4 * k + 4);
    leafson = son;
    return 4 * k + 8;
  }
  get_words(buf + 4 * k + 4, min, k);
  get_words(buf + 8 * k + 4, max, k);
  leafson = get_int32(buf + 12 * k + 4);
  return 12 * k + 8;
}

void B_Entry::set_from(B_Entry* other) {
  if (level != other->level)
    error("Error in B_Entry::set_from -- different levels", true);
  const int k = other->my_tree->keysize;
  memcpy(key, other->key, sizeof(uint32_t) * k);
  if (level > 0) {
    memcpy(min, other->min, sizeof(uint32_t) * k);
    memcpy(max, other->max, sizeof(uint32_t) * k);
  }
  my_tree = other->my_tree;
  son = other->son;
  leafson = other->leafson;
  obj_addr = other->obj_addr;
  son_ptr = other->son_ptr;
  other->son_ptr = nullptr;
  if (mi != other->mi) delete[] mi;
  if (ma != other->ma) delete[] ma;
  mi = other->mi;
  ma = other->ma;
  other->mi = other->ma = nullptr;
}

void B_Entry::set_from_child(B_Node* node) {
  const B_Entry* first = node->entries[0];
  son = node->block;
  memcpy(key, first->key, sizeof(uint32_t) * my_tree->keysize);
  leafson = first->leafson;
}

int B_Entry::write_to_buffer(char* buf) const {
  const int k = my_tree->keysize;
  put_words(buf, key, k);
  put_int32(buf + 4 * k, son);
  if (level == 0) {
    put_int32(buf + 4 * k + 4, obj_addr);
    return 4 * k + 8;
  }
  put_words(buf + 4 * k + 4, min, k);
  put_words(buf + 8 * k + 4, max, k);
  put_int32(buf + 12 * k + 4, leafson);
  return 12 * k + 8;
}

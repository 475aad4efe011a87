// Inline bodies of the B_Entry operations that nodes and the bulk load
// apply to whole arrays of entries (see the private part of B_Entry).
// Only the tree's own sources include this header.
#ifndef BTREE_B_ENTRY_INLINE_H_
#define BTREE_B_ENTRY_INLINE_H_

#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "btree/b_entry.h"
#include "btree/b_tree.h"
#include "btree/node_view.h"
#include "storage/coding.h"
#include "storage/fatal.h"
#include "storage/utils.h"

namespace btree_words {

// Keys are a few words long: plain loops beat calls into the C library.
inline void copy(uint32_t* dst, const uint32_t* src, int n) {
  for (int i = 0; i < n; i++) dst[i] = src[i];
}

inline void put(char* p, const uint32_t* w, int n) {
  for (int i = 0; i < n; i++) put_uint32(p + 4 * i, w[i]);
}

inline void get(const char* p, uint32_t* w, int n) {
  for (int i = 0; i < n; i++) w[i] = get_uint32(p + 4 * i);
}

// -1, 0 or 1 as `a` is smaller, equal or greater (unsigned, word 0 first).
inline int compare(const uint32_t* a, const uint32_t* b, int n) {
  for (int i = 0; i < n; i++) {
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return 0;
}

// compare of two entries: keys, then the leafson values (signed).
inline int compare(const uint32_t* a, int32_t a_leafson, const uint32_t* b,
                   int32_t b_leafson, int n) {
  int c = compare(a, b, n);
  if (c != 0) return c;
  if (a_leafson < b_leafson) return -1;
  if (a_leafson > b_leafson) return 1;
  return 0;
}

}  // namespace btree_words

// A type_info object may exist more than once across shared objects; a
// mismatch then only sends the entry down the virtual path.
inline bool B_Entry::is_plain(const B_Entry* e) {
  return &typeid(*e) == &typeid(B_Entry);
}

inline int B_Entry::size_plain(int keysize, int at_level) {
  return at_level == 0 ? node_layout::leaf_size(keysize)
                       : node_layout::inner_size(keysize);
}

inline int B_Entry::size_plain(int at_level) const {
  return size_plain(my_tree->keysize, at_level);
}

inline void B_Entry::init_plain(B_Tree* tree, int at_level) {
  my_tree = tree;
  level = at_level;
  const int k = tree->keysize;
  const int words = at_level == 0 ? k : 3 * k;
  if (words <= kInlineWords) {
    key = inline_words_;
    memset(inline_words_, 0, sizeof inline_words_);
  } else {
    key = new uint32_t[words];
    memset(key, 0, sizeof(uint32_t) * words);
  }
  if (at_level > 0) {
    min = key + k;
    max = key + 2 * k;
  }
}

inline int B_Entry::compare_plain(const B_Entry* other) const {
  return btree_words::compare(key, leafson, other->key, other->leafson,
                              my_tree->keysize);
}

inline void B_Entry::set_from_plain(B_Entry* other) {
  if (level != other->level)
    fatal("Error in B_Entry::set_from -- different levels");
  const int k = other->my_tree->keysize;
  btree_words::copy(key, other->key, k);
  if (level > 0) {
    btree_words::copy(min, other->min, k);
    btree_words::copy(max, other->max, k);
  }
  my_tree = other->my_tree;
  son = other->son;
  leafson = other->leafson;
  obj_addr = other->obj_addr;
  son_ptr = other->son_ptr;
  other->son_ptr = nullptr;
}

// The entry formats inside a node block: see node_view.h.

inline void B_Entry::put_leaf(char* buf, const uint32_t* words, int k,
                              int32_t id, int32_t addr) {
  btree_words::put(buf, words, k);
  put_int32(buf + node_layout::son(k), id);
  put_int32(buf + node_layout::obj_addr(k), addr);
}

inline int32_t B_Entry::get_key_and_son(const char* buf, uint32_t* words,
                                        int k) {
  btree_words::get(buf, words, k);
  return get_int32(buf + node_layout::son(k));
}

inline int B_Entry::read_plain(const char* buf) {
  const int k = my_tree->keysize;
  son = get_key_and_son(buf, key, k);
  if (level == 0) {
    obj_addr = get_int32(buf + node_layout::obj_addr(k));
    leafson = son;
    return node_layout::leaf_size(k);
  }
  btree_words::get(buf + node_layout::min(k), min, k);
  btree_words::get(buf + node_layout::max(k), max, k);
  leafson = get_int32(buf + node_layout::leafson(k));
  return node_layout::inner_size(k);
}

inline int B_Entry::write_plain(char* buf) const {
  const int k = my_tree->keysize;
  if (level == 0) {
    put_leaf(buf, key, k, son, obj_addr);
    return node_layout::leaf_size(k);
  }
  btree_words::put(buf, key, k);
  put_int32(buf + node_layout::son(k), son);
  btree_words::put(buf + node_layout::min(k), min, k);
  btree_words::put(buf + node_layout::max(k), max, k);
  put_int32(buf + node_layout::leafson(k), leafson);
  return node_layout::inner_size(k);
}

#endif  // BTREE_B_ENTRY_INLINE_H_

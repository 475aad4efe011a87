// The node block layout of the tree file, and a read-only view of one node
// block. Every reader of node bytes goes through these: B_Node, the
// searches' node images, the forest's walk and the tests.
#ifndef BTREE_NODE_VIEW_H_
#define BTREE_NODE_VIEW_H_

#include <cstdint>

#include "storage/coding.h"

// Node block: one data block of the tree file (little-endian, packed,
// written by B_Node::write_to_buffer and the bulk load):
// OFFSET SIZE                  FIELD
//   0     1                    level, signed 8-bit (0 = leaf)
//   1     4                    num_entries
//   5     4                    left_sibling (-1 for none)
//   9     4                    right_sibling (-1 for none)
//  13     num_entries * size   the entries in order, each in the format of
//                              its level
//  ...    to the block end     zero bytes
//
// Leaf entry (level 0), 4k + 8 bytes (k = keysize):
// OFFSET SIZE FIELD
//   0     4k  key, word 0 first
//   4k    4   son (object id)
//   4k+4  4   obj_addr
//   4k+8  4d  the forest's trees only: point, d int32 coordinates
// (leafson is not stored; reading sets it to son.)
//
// Non-leaf entry (level > 0), 12k + 8 bytes:
// OFFSET SIZE FIELD
//   0     4k  key of the child's first entry
//   4k    4   son (child block)
//   4k+4  4k  min
//   8k+4  4k  max
//   12k+4 4   leafson of the child's first entry
namespace node_layout {

constexpr int kLevel = 0;
constexpr int kCount = 1;
constexpr int kLeft = 5;
constexpr int kRight = 9;
constexpr int kHeaderSize = 13;

// Offsets inside an entry, for keys of `k` words.
constexpr int son(int k) { return 4 * k; }
constexpr int obj_addr(int k) { return 4 * k + 4; }  // leaf
constexpr int point(int k) { return 4 * k + 8; }     // forest leaf
constexpr int min(int k) { return 4 * k + 4; }       // non-leaf
constexpr int max(int k) { return 8 * k + 4; }       // non-leaf
constexpr int leafson(int k) { return 12 * k + 4; }  // non-leaf

// Entry sizes of a plain tree.
constexpr int leaf_size(int k) { return 4 * k + 8; }
constexpr int inner_size(int k) { return 12 * k + 8; }

}  // namespace node_layout

// The shape of a tree's node blocks: what a view needs besides the bytes.
struct NodeFormat {
  int32_t blocklength = 0;
  int32_t keysize = 0;
  int32_t leaf_size = 0;   // bytes of a leaf entry
  int32_t inner_size = 0;  // bytes of a non-leaf entry

  // The nodes of a plain tree (B_Tree with B_Node and B_Entry).
  static constexpr NodeFormat plain(int32_t blocklength, int32_t keysize) {
    return {blocklength, keysize, node_layout::leaf_size(keysize),
            node_layout::inner_size(keysize)};
  }
  int32_t entry_size(int level) const {
    return level == 0 ? leaf_size : inner_size;
  }
  // Entries of `level` that a block holds.
  int32_t capacity(int level) const {
    return (blocklength - node_layout::kHeaderSize) / entry_size(level);
  }
};

// A node block seen in place: header fields and entry fields decoded on
// each call, nothing copied, nothing allocated. The view borrows the bytes:
// they must stay unchanged while it is used.
class NodeView {
 public:
  NodeView() = default;
  // Views `image`, the format.blocklength bytes of data block `block`.
  // Checks what B_Node::init_restore checks, with its messages, in its
  // order: a negative level, a capacity below 3 for the level, an entry
  // count that is negative or above the capacity end the program.
  NodeView(const char* image, int32_t block, const NodeFormat& format)
      : image_(image),
        block_(block),
        keysize_(format.keysize),
        level_(static_cast<int8_t>(image[node_layout::kLevel])),
        count_(get_int32(image + node_layout::kCount)) {
    if (level_ < 0) fail_level(block, level_);
    size_ = format.entry_size(level_);
    capacity_ = format.capacity(level_);
    if (capacity_ < 3) fail_capacity(capacity_);
    if (count_ < 0 || count_ > capacity_) fail_count(block, count_, capacity_);
  }

  const char* image() const { return image_; }
  int32_t block() const { return block_; }
  int level() const { return level_; }
  bool is_leaf() const { return level_ == 0; }
  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }
  int32_t keysize() const { return keysize_; }
  // Blocks of the neighbours at the same level; -1 for none.
  int32_t left() const { return get_int32(image_ + node_layout::kLeft); }
  int32_t right() const { return get_int32(image_ + node_layout::kRight); }

  // Entry i's bytes. REQUIRES for the fields below: 0 <= i < count().
  const char* entry(int i) const {
    return image_ + node_layout::kHeaderSize + i * size_;
  }
  uint32_t key_word(int i, int w) const { return get_uint32(entry(i) + 4 * w); }
  // Copies the keysize words of entry i's key (min, max) into `out`.
  void key(int i, uint32_t* out) const { words(entry(i), out); }
  void min(int i, uint32_t* out) const {
    words(entry(i) + node_layout::min(keysize_), out);
  }
  void max(int i, uint32_t* out) const {
    words(entry(i) + node_layout::max(keysize_), out);
  }
  // Child block, or the object id in a leaf.
  int32_t son(int i) const {
    return get_int32(entry(i) + node_layout::son(keysize_));
  }
  // Leaf entries.
  int32_t obj_addr(int i) const {
    return get_int32(entry(i) + node_layout::obj_addr(keysize_));
  }
  // A leaf entry's leafson is its son.
  int32_t leafson(int i) const {
    return is_leaf() ? son(i)
                     : get_int32(entry(i) + node_layout::leafson(keysize_));
  }
  // The forest's leaf entries: coordinate j of the point.
  int32_t point(int i, int j) const {
    return get_int32(entry(i) + node_layout::point(keysize_) + 4 * j);
  }
  // Leaf entry i in one pass: its key into `key`, the first `d` coordinates
  // of its point into `point` (a forest's leaf; d = 0 for others); returns
  // its son.
  int32_t leaf(int i, uint32_t* key, int32_t* point, int d) const {
    const char* p = entry(i);
    const int k = keysize_;
    for (int w = 0; w < k; w++) key[w] = get_uint32(p + 4 * w);
    const char* q = p + node_layout::point(k);
    for (int j = 0; j < d; j++) point[j] = get_int32(q + 4 * j);
    return get_int32(p + node_layout::son(k));
  }

  // -1, 0 or 1 as entry i's key is smaller, equal or greater than `key`
  // (unsigned words, word 0 first).
  int compare_key(int i, const uint32_t* key) const {
    const char* p = entry(i);
    for (int w = 0; w < keysize_; w++) {
      const uint32_t v = get_uint32(p + 4 * w);
      if (v != key[w]) return v < key[w] ? -1 : 1;
    }
    return 0;
  }
  // As B_Node::locate_key_forward: the slot of the first entry whose key
  // equals `key`; else the slot before the first greater key (-1 when that
  // is slot 0); count() - 1 when every key is smaller.
  int locate_key_forward(const uint32_t* key) const {
    for (int i = 0; i < count_; i++) {
      const int c = compare_key(i, key);
      if (c == 0) return i;
      if (c > 0) return i - 1;
    }
    return count_ - 1;
  }

 private:
  void words(const char* p, uint32_t* out) const {
    // A local count: stores through `out` could otherwise change it.
    const int n = keysize_;
    for (int w = 0; w < n; w++) out[w] = get_uint32(p + 4 * w);
  }
  // The loader's messages; each ends the program.
  [[noreturn, gnu::cold]] static void fail_level(int32_t block, int level);
  [[noreturn, gnu::cold]] static void fail_capacity(int32_t capacity);
  [[noreturn, gnu::cold]] static void fail_count(int32_t block, int32_t count,
                                                 int32_t capacity);

  const char* image_ = nullptr;
  int32_t block_ = -1;
  int32_t keysize_ = 0;
  int8_t level_ = 0;
  int32_t count_ = 0;
  int32_t size_ = 0;
  int32_t capacity_ = 0;
};

#endif  // BTREE_NODE_VIEW_H_

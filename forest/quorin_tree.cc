#include "forest/quorin_tree.h"

#include <cstring>
#include <vector>

#include "storage/text_scan.h"
#include "storage/coding.h"
#include "storage/free_list.h"
#include "storage/text_file.h"

// Leaf entries: see quorin_tree.h. The key, son and obj_addr come first in
// the plain layout, so the base class reads and writes them.

namespace {

FreeList entries(sizeof(Quorinentry));

}  // namespace

void* Quorinentry::operator new(std::size_t size) { return entries.get(size); }

void Quorinentry::operator delete(void* p, std::size_t size) {
  entries.put(p, size);
}

Quorinentry::~Quorinentry() {
  if (point != inline_point_) delete[] point;
  point = nullptr;
}

// Nulling point after the release lets the destructor, or another init, run later without freeing
// the same array twice.
void Quorinentry::close() {
  if (point != inline_point_) delete[] point;
  point = nullptr;
  B_Entry::close();
}

int Quorinentry::dims() const {
  return static_cast<const Quorintree*>(my_tree)->d;
}

bool Quorinentry::is_equal(const B_Entry* other) const {
  if (!B_Entry::is_equal(other)) return false;
  const int32_t* p = static_cast<const Quorinentry*>(other)->point;
  return memcmp(point, p, sizeof(int32_t) * dims()) == 0;
}

// With d = 3 a level 0 entry takes 12 bytes more than the plain one.
int Quorinentry::get_size(int at_level) const {
  const int size = B_Entry::get_size(at_level);
  return at_level == 0 ? size + 4 * dims() : size;
}

// The base init comes first because dims() goes through my_tree. Up to 16 coordinates use the
// array inside the entry and 17 or more a heap array, so inline_point_ must never reach delete[].
void Quorinentry::init(B_Tree* tree, int at_level) {
  B_Entry::init(tree, at_level);
  const int dim = dims();
  if (point != inline_point_) delete[] point;
  point = dim <= kInlinePoint ? inline_point_ : new int32_t[dim];
  for (int i = 0; i < dim; i++) point[i] = -1;
}

B_Node* Quorinentry::new_one_node() { return new Quorinnode(); }

int Quorinentry::read_from_buffer(const char* buf) {
  int at = B_Entry::read_from_buffer(buf);
  if (level != 0) return at;
  const int dim = dims();
  for (int i = 0; i < dim; i++, at += 4) point[i] = get_int32(buf + at);
  return at;
}

// Copies the coordinates, not the pointer, which may refer to the other entry's inline array. Both
// entries must already be initialised for trees of the same d.
void Quorinentry::set_from(B_Entry* other) {
  B_Entry::set_from(other);
  memcpy(point, static_cast<Quorinentry*>(other)->point,
         sizeof(int32_t) * dims());
}

int Quorinentry::write_to_buffer(char* buf) const {
  int at = B_Entry::write_to_buffer(buf);
  if (level != 0) return at;
  const int dim = dims();
  for (int i = 0; i < dim; i++, at += 4) put_int32(buf + at, point[i]);
  return at;
}

Quorinnode::~Quorinnode() = default;

B_Entry* Quorinnode::new_one_entry() { return new Quorinentry(); }

B_Node* Quorinnode::new_one_node() { return new Quorinnode(); }

Quorintree::~Quorintree() = default;

void Quorintree::add_fname_ext(std::string& name) { name += ".quorin"; }

B_Entry* Quorintree::read_entry(FILE* fp, B_Entry* e) {
  Quorinentry* q = static_cast<Quorinentry*>(e);
  int32_t id;
  if (!scan_percent_d(fp, &id)) return nullptr;
  q->son = id;
  // A value that cannot be read leaves its field as init set it.
  for (int w = 0; w < keysize; w++) {
    int32_t v;
    if (scan_percent_d(fp, &v)) q->key[w] = static_cast<uint32_t>(v);
  }
  for (int i = 0; i < d; i++) scan_percent_d(fp, &q->point[i]);
  skip_space_to_end(fp);
  q->leafson = q->son;
  return q;
}

B_Entry* Quorintree::new_one_entry() { return new Quorinentry(); }

B_Node* Quorintree::new_one_node() { return new Quorinnode(); }

int Quorintree::read_header_from_buffer(const char* buf) {
  const int at = B_Tree::read_header_from_buffer(buf);
  d = get_int32(buf + at);
  return at + 4;
}

int Quorintree::fill_next_entry(void*& cursor, B_Entry* e) {
  Quorinitem* item = static_cast<Quorinitem*>(cursor);
  Quorinentry* q = static_cast<Quorinentry*>(e);
  // Sorted items name their rows and keys in random order: ask for those
  // of an item a few ahead, so that they are in the cache when it comes.
  constexpr int kAhead = 16;
  // The strict comparison keeps item + 16 inside the array, so the last 16 items prefetch nothing.
  if (items_end != nullptr && items_end - item > kAhead) {
    const Quorinitem* ahead = item + kAhead;
    // The product is taken in 64 bits: row 300000000 with d = 7 starts at value 2400000000, beyond
    // int32.
    const int32_t* row = ahead->objects + static_cast<int64_t>(ahead->index) * (d + 1);
    __builtin_prefetch(ahead->z);
    // The first and last words are both requested since a key or row may span two cache lines.
    __builtin_prefetch(ahead->z + ahead->keywords - 1);
    __builtin_prefetch(row);
    __builtin_prefetch(row + d);
  }
  const int32_t* row =
      item->objects + static_cast<int64_t>(item->index) * (d + 1);
  q->son = row[0];
  memcpy(q->key, item->z, sizeof(uint32_t) * item->keywords);
  memcpy(q->point, row + 1, sizeof(int32_t) * d);
  q->leafson = q->son;
  cursor = item + 1;
  return 0;
}

int Quorintree::write_header_to_buffer(char* buf) {
  const int at = B_Tree::write_header_to_buffer(buf);
  put_int32(buf + at, d);
  return at + 4;
}

bool Quorintree::init(const std::string& name, int32_t blocklength,
                      int32_t dims, int32_t key_words) {
  std::string path = name;
  add_fname_ext(path);
  // Looked at, not opened: opening a named pipe would wait for a writer.
  if (path_exists(path)) {
    printf("File %s exists.\n", path.c_str());
    return true;
  }
  // The entries of the two empty leaves that init makes are sized by d.
  d = dims;
  B_Tree::init(name, blocklength, nullptr, key_words);
  return false;
}

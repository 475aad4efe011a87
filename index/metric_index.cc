#include "index/metric_index.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "btree/b_tree.h"
#include "index/hilbert.h"
#include "index/zorder.h"
#include "object/raf.h"
#include "storage/block_file.h"
#include "storage/cache.h"
#include "storage/coding.h"
#include "storage/fatal.h"

MetricIndex::MetricIndex() = default;

MetricIndex::MetricIndex(const IndexSettings& s)
    : num_piv(s.num_piv),
      cell_width(s.cell_width),
      bits(s.bits),
      cell_bound(s.cell_bound),
      distance_function(s.distance),
      dim(s.dim),
      index_folder(s.folder),
      settings_(s) {}
MetricIndex::~MetricIndex() = default;

int32_t MetricIndex::keysize() const { return key_size(num_piv, bits); }

// Returns -1 when all pivots gave a cell, else the index of the first pivot that did not. On
// failure only the coordinates before that pivot are written, so the caller must not use the cell.
int32_t MetricIndex::object_cell(const Object& o, int32_t* cell,
                                 double* far) const {
  for (int32_t i = 0; i < num_piv; ++i) {
    const double d = o.distance(pivots[i], distance_function);
    // With a width of 2.5 a distance of 7.4 falls in cell 2; without a grid it is cut to cell 7.
    const double c = cell_width > 0 ? std::floor(d / cell_width) : std::trunc(d);
    // Only a double inside int32 converts; this also fails NaN.
    if (!(c > -1.0 && c < 2147483648.0)) {
      if (far != nullptr) *far = d;
      return i;
    }
    cell[i] = static_cast<int32_t>(c);
  }
  return -1;
}

std::string MetricIndex::object_name(int32_t id) const {
  std::string s = "object " + std::to_string(id);
  if (!data_path.empty()) s += " of " + data_path;
  return s;
}

void MetricIndex::key_cell(const Object& o, int32_t* cell,
                           const char* who) const {
  double d = 0;
  const int32_t p = object_cell(o, cell, &d);
  if (p < 0) return;
  const char* what = std::isnan(d)   ? "is not a number"
                     : std::isinf(d) ? "overflows to infinity"
                                     : "is beyond every cell";
  fatal("%s - the distance between %s and pivot %d (object %d) %s\n", who,
        object_name(o.id).c_str(), p, pivots[p].id, what);
}

void MetricIndex::check_exact_cell(const Object& o, const int32_t* cell,
                                   int32_t limit_bits, const char* who) const {
  // Every int32 cell is below 2^31, and the shift below would overflow at 31. With 8 bits the
  // limit is 256: cell 255 passes, 256 is fatal.
  if (limit_bits >= 31) return;
  const int32_t limit = int32_t{1} << limit_bits;
  for (int32_t i = 0; i < num_piv; ++i) {
    if (cell[i] < limit) continue;
    fatal("%s - %s lies in cell %d along pivot %d, but its %d-word key holds "
          "cells below %d exactly\n",
          who, object_name(o.id).c_str(), cell[i], i, keysize(), limit);
  }
}

const char* MetricIndex::read_record(int32_t address) const {
  BlockFile* file = raf->file;
  const int32_t len = file->get_blocklength();
  if (address < 0)
    fatal("MetricIndex::get_object - negative object address %d\n", address);
  const int32_t block = address / len;
  const int32_t offset = address - block * len;
  const int64_t record = 8 + 4 * static_cast<int64_t>(dim);
  if (offset + record > len)
    fatal("MetricIndex::get_object - a record at address %d would cross its "
          "block\n",
          address);
  char* buf = search_.block_buffer(static_cast<size_t>(len));
  const char* rec = buf + offset;
  if (cache != nullptr) {
    rec = cache->read_part(block, offset, static_cast<int32_t>(record),
                           raf.get(), buf);
  } else {
    file->read_block(buf, block);
  }
  const int32_t stored = get_int32(rec + 4);
  if (stored != dim)
    fatal("MetricIndex::get_object - record at address %d has dimension %d, "
          "not %d\n",
          address, stored, dim);
  return rec;
}

std::unique_ptr<Object> MetricIndex::get_object(int32_t address) const {
  const char* rec = read_record(address);
  auto o = std::make_unique<Object>();
  const int32_t len = raf->file->get_blocklength();
  o->read_from_buffer(rec, len - address % len);  // the rest of the block
  return o;
}

void MetricIndex::object_key_hilbert(Object& o) const {
  int32_t cell[32];
  key_cell(o, cell, "MetricIndex::object_key_hilbert");
  set_hilbert_key(o, cell);
}

void MetricIndex::object_key_zorder(Object& o) const {
  int32_t cell[32];
  key_cell(o, cell, "MetricIndex::object_key_zorder");
  set_zorder_key(o, cell);
}

// Replaces any key the object already had. The cell must hold num_piv valid coordinates, as
// key_cell leaves it.
void MetricIndex::set_hilbert_key(Object& o, const int32_t* cell) const {
  const int32_t ks = keysize();
  o.keysize = ks;
  o.key.reset(new uint32_t[ks]);
  hilbert_cell_key(o.key.get(), cell, num_piv, ks);
}

void MetricIndex::set_zorder_key(Object& o, const int32_t* cell) const {
  const int32_t ks = keysize();
  o.keysize = ks;
  o.key.reset(new uint32_t[ks]);
  zorder_encode(o.key.get(), cell, num_piv, bits);
  // The text is derived from the key words, so it has to follow the encoding.
  zorder_key_text(o.key_text, o.key.get(), ks);
}

// The sorted key list "bulkload.txt" from which the tree is bulk-loaded:
// one line per object in key order (equal keys by id), the id with "%d ",
// then each key word, word 0 first, with "%u ", then "\n".
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "index/hilbert.h"
#include "index/metric_index.h"
#include "object/records.h"
#include "storage/fatal.h"
#include "storage/text_stream.h"

// Besides writing the list, this leaves each object with its key set.
void MetricIndex::write_bulkload_hilbert(Object* objects, int32_t n) const {
  std::vector<HEntry> H;
  H.reserve(n > 0 ? n : 0);
  // The limit comes from the key's whole words, so it can exceed the bits asked for: 5 pivots and
  // 2 words allow 64 / 5 = 12 bits, coordinates up to 4095.
  const int32_t exact = exact_key_bits(num_piv, keysize());
  for (int32_t i = 0; i < n; ++i) {
    int32_t cell[32];
    key_cell(objects[i], cell, "MetricIndex::write_bulkload_hilbert");
    check_exact_cell(objects[i], cell, exact,
                     "MetricIndex::write_bulkload_hilbert");
    set_hilbert_key(objects[i], cell);
    H.emplace_back(objects[i].key.get(), objects[i].keysize, objects[i].id);
  }
  std::sort(H.begin(), H.end());
  write_key_list(H);
}

void MetricIndex::write_bulkload_zorder(Object* objects, int32_t n) const {
  std::vector<TEntry> v;
  v.reserve(n > 0 ? n : 0);
  for (int32_t i = 0; i < n; ++i) {
    int32_t cell[32];
    key_cell(objects[i], cell, "MetricIndex::write_bulkload_zorder");
    check_exact_cell(objects[i], cell, bits,
                     "MetricIndex::write_bulkload_zorder");
    set_zorder_key(objects[i], cell);
    TEntry t;
    // This is the position in the array, not the object's own id, so that the sorted order can be
    // mapped back to objects below.
    t.id = i;
    t.key_text = objects[i].key_text;
    v.push_back(std::move(t));
  }
  std::sort(v.begin(), v.end());
  std::vector<HEntry> lines;
  lines.reserve(v.size());
  for (const TEntry& t : v) {
    const Object& o = objects[t.id];
    lines.emplace_back(o.key.get(), o.keysize, o.id);
  }
  write_key_list(lines);
}

void MetricIndex::write_key_list(const std::vector<HEntry>& lines) const {
  const std::string sr1 = index_folder + "bulkload.txt";
  TextOutput out;
  if (const int err = out.create(sr1); err != 0)
    fatal_errno(err, "MetricIndex::write_bulkload - could not create %s",
                sr1.c_str());
  std::string text;
  text.reserve(1 << 20);
  char num[16];
  auto put = [&](auto v) {
    auto r = std::to_chars(num, num + sizeof num, v);
    text.append(num, r.ptr);
    text += ' ';
  };
  for (const HEntry& h : lines) {
    put(h.id);
    for (int32_t w = 0; w < h.len; ++w) put(h.key[w]);
    text += '\n';
    if (text.size() >= (1 << 20) - 512) {
      fwrite(text.data(), 1, text.size(), out.file());
      text.clear();
    }
  }
  fwrite(text.data(), 1, text.size(), out.file());
  if (const int err = out.finish(); err != 0)
    fatal_errno(err, "MetricIndex::write_bulkload - could not write %s",
                sr1.c_str());
}

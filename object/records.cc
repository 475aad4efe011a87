/*
 * Compares index records for sorting and queueing; the key-word orders share one helper, and
 * HEntry and TEntry fall back on the id so that equal keys still sort in a fixed order.
 */
#include "object/records.h"

#include <cmath>

namespace {

// -1, 0 or 1 as the first unequal word of `a` is smaller, none, or larger.
int compare_words(const uint32_t* a, const uint32_t* b, int32_t len) {
  for (int32_t i = 0; i < len; i++) {
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return 0;
}

}  // namespace

bool HEntry::operator<(const HEntry& o) const {
  int c = compare_words(key, o.key, len);
  if (c != 0) return c < 0;
  return id < o.id;
}

bool IntArray::operator<(const IntArray& o) const {
  return compare_words(words, o.words, len) < 0;
}

bool IntArray::operator>(const IntArray& o) const {
  return compare_words(words, o.words, len) > 0;
}

bool TEntry::operator<(const TEntry& o) const {
  int c = key_text.compare(o.key_text);
  if (c != 0) return c < 0;
  return id < o.id;
}

bool kNNEntry::operator<(const kNNEntry& o) const {
  // Doubles hold int32 differences exactly and without overflow, so only equal bounds fall under
  // the tolerance.
  double diff = std::fabs(static_cast<double>(bound) - o.bound);
  if (diff < 1e-4) return level > o.level;
  return bound > o.bound;
}

// A literal block cache for the tests to compare against: every lookup ages
// every used slot, victims are found by scanning. Its "disk" is a map, so
// the bytes it hands out are an oracle too.
#ifndef TESTS_STORAGE_CACHE_MODEL_H_
#define TESTS_STORAGE_CACHE_MODEL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/block_file.h"
#include "storage/lru_slots.h"

// Block length of the test files.
constexpr int32_t kBlock = 16;

// Original contents of block i of owner o: "A3......" for owner 0, block 3.
inline std::string original(int o, int32_t i) {
  std::string s(1, static_cast<char>('A' + o));
  s += std::to_string(i);
  s.resize(kBlock, '.');
  return s;
}

// What step k writes: "w5......".
inline std::string written(int k) {
  std::string s = "w";
  s += std::to_string(k);
  s.resize(kBlock, '.');
  return s;
}

// The text of a block without its padding.
inline std::string tag(const std::string& block) {
  return block.substr(0, block.find('.'));
}

struct ModelCache {
  // How the two caches of the system differ.
  struct Rules {
    bool writeback_is_fault;  // a dirty victim's write-back counts a fault
    bool flush_frees;         // flush frees the slots (else leaves them)
  };

  using Key = std::pair<int, int32_t>;  // (owner, block)

  ModelCache(int32_t n, Rules r, std::map<Key, std::string>* disk)
      : rules(r), disk(disk) {
    resize(n);
  }

  void resize(int32_t n) {
    size = n;
    block.assign(n, 0);
    owner.assign(n, -1);
    state.assign(n, 0);
    age.assign(n, 0);
    dirty.assign(n, false);
    buf.assign(n, std::string());
  }

  int32_t in_cache(int32_t b, int o) {
    int32_t hit = -1;
    for (int32_t s = 0; s < size; s++) {
      if (state[s] == 0) continue;
      if (block[s] == b && owner[s] == o) {
        age[s] = 0;
        hit = s;
      } else {
        age[s]++;
      }
    }
    return hit;
  }

  int32_t choose_slot() {
    if (size == 0) return -1;
    if (state[next_victim] == 0) {
      int32_t s = next_victim;
      next_victim = (next_victim + 1) % size;
      return s;
    }
    for (int32_t k = 1; k < size; k++) {
      int32_t s = (next_victim + k) % size;
      if (state[s] == 0) return s;
    }
    int32_t v = 0;
    for (int32_t s = 1; s < size; s++)
      if (age[s] > age[v]) v = s;
    if (dirty[v]) {
      disk_write(owner[v], block[v] - 1, buf[v]);
      if (rules.writeback_is_fault) page_faults++;
    }
    state[v] = 0;
    dirty[v] = false;
    next_victim = (v + 1) % size;
    return v;
  }

  std::string read(int32_t i, int o) {
    int32_t s = in_cache(i + 1, o);
    if (s >= 0) return buf[s];
    page_faults++;
    s = choose_slot();
    if (s < 0) return disk_read(o, i);
    buf[s] = disk_read(o, i);
    fill(s, i + 1, o, false);
    return buf[s];
  }

  void write(const std::string& data, int32_t i, int o, bool fault_if_none) {
    int32_t s = in_cache(i + 1, o);
    if (s >= 0) {
      buf[s] = data;
      dirty[s] = true;
      return;
    }
    s = choose_slot();
    if (s < 0) {
      disk_write(o, i, data);
      if (fault_if_none) page_faults++;
      return;
    }
    buf[s] = data;
    fill(s, i + 1, o, true);
  }

  void flush() {
    for (int32_t s = 0; s < size; s++) {
      if (state[s] != 0 && dirty[s]) {
        disk_write(owner[s], block[s] - 1, buf[s]);
        if (rules.flush_frees) page_faults++;
      }
    }
    if (!rules.flush_frees) return;
    for (int32_t s = 0; s < size; s++) {
      state[s] = 0;
      dirty[s] = false;
    }
  }

  void clear() {
    for (int32_t s = 0; s < size; s++) {
      block[s] = 0;
      owner[s] = -1;
      state[s] = 0;
      age[s] = 0;
      dirty[s] = false;
    }
    page_faults = 0;
  }

  bool fix(int32_t i, int o) {
    int32_t s = in_cache(i + 1, o);
    if (s < 0) return false;
    state[s] = 2;
    return true;
  }

  void unfix(int32_t i, int o) {
    for (int32_t s = 0; s < size; s++) {
      if (state[s] != 0 && block[s] == i + 1 && owner[s] == o) {
        state[s] = 1;
        return;
      }
    }
  }

  void unfix_all() {
    for (int32_t s = 0; s < size; s++)
      if (state[s] == 2) state[s] = 1;
  }

  void set_cachesize(int32_t n) {
    next_victim = 0;
    flush();
    resize(n);
  }

  void fill(int32_t s, int32_t b, int o, bool d) {
    block[s] = b;
    owner[s] = o;
    state[s] = 1;
    age[s] = 0;
    dirty[s] = d;
  }

  std::string disk_read(int o, int32_t i) {
    reads++;
    return (*disk)[{o, i}];
  }
  void disk_write(int o, int32_t i, const std::string& data) {
    writes++;
    (*disk)[{o, i}] = data;
  }

  Rules rules;
  std::map<Key, std::string>* disk;
  int32_t size = 0;
  int32_t next_victim = 0;
  int32_t page_faults = 0;
  double reads = 0, writes = 0;
  std::vector<int32_t> block;
  std::vector<int> owner;
  std::vector<int32_t> state;
  std::vector<int64_t> age;
  std::vector<bool> dirty;
  std::vector<std::string> buf;
};

// Every slot, every counter and every byte held agrees with the model (use
// with ASSERT_NO_FATAL_FAILURE). `owner_index` maps owners to the model's
// numbers; null when there is one owner. A slot for which `in_place` holds
// keeps no bytes of its own.
inline void compare_with_model(
    const ModelCache& m, const LruSlots& s, int32_t page_faults, int step,
    const std::function<int(const Cacheable*)>& owner_index = nullptr,
    const std::function<bool(int32_t)>& in_place = nullptr) {
  SCOPED_TRACE("step " + std::to_string(step));
  ASSERT_EQ(s.size(), m.size);
  ASSERT_EQ(page_faults, m.page_faults);
  ASSERT_EQ(block_reads, m.reads);
  ASSERT_EQ(block_writes, m.writes);
  ASSERT_EQ(s.next_victim(), m.next_victim);
  for (int32_t k = 0; k < m.size; k++) {
    SCOPED_TRACE("slot " + std::to_string(k));
    ASSERT_EQ(s.state(k), m.state[k]);
    ASSERT_EQ(s.dirty(k), m.dirty[k]);
    if (m.state[k] == 0) continue;
    ASSERT_EQ(s.block(k), m.block[k]);
    if (owner_index) {
      ASSERT_EQ(owner_index(s.owner(k)), m.owner[k]);
    }
    ASSERT_EQ(s.age(k), m.age[k]);
    if (in_place && in_place(k)) continue;
    ASSERT_EQ(std::string(s.buffer(k), m.buf[k].size()), m.buf[k]);
  }
}

// The slots as text: "-" for a free slot, else the owner's name and the
// block number, "*" when dirty; e.g. "A0* - B3".
inline std::string render_slots(
    const LruSlots& s,
    const std::function<std::string(const Cacheable*)>& owner_name) {
  std::string out;
  for (int32_t k = 0; k < s.size(); k++) {
    if (k > 0) out += ' ';
    if (s.state(k) == LruSlots::kFree) {
      out += '-';
      continue;
    }
    out += owner_name(s.owner(k));
    out += std::to_string(s.block(k) - 1);
    if (s.dirty(k)) out += '*';
  }
  return out;
}

#endif  // TESTS_STORAGE_CACHE_MODEL_H_

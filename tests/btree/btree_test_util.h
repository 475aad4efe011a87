// Helpers shared by the B+-tree tests.
#ifndef TESTS_BTREE_BTREE_TEST_UTIL_H_
#define TESTS_BTREE_BTREE_TEST_UTIL_H_

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fatal.h"
#include "tests/files.h"
#include "tests/temp_cleanup.h"

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "storage/block_file.h"


// A forked death-test child shares the parent's open files, and its reads
// would move their common file position; so each death test re-runs its
// test in a fresh process instead. Death test suites derive from this.
class FreshProcessDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A fresh folder per test; returns folder + "/" + name.
inline std::string temp_name(const std::string& name) {
  const testing::TestInfo* t =
      testing::UnitTest::GetInstance()->current_test_info();
  std::string dir_name = std::string("btree_") + std::to_string(getpid()) +
                         "_" + t->test_suite_name() + "_" + t->name();
  for (char& c : dir_name)
    if (c == '/') c = '_';
  std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / dir_name;
  std::filesystem::create_directories(dir);
  TempCleanup::add(dir.string());
  return (dir / name).string();
}

// Little-endian image of a 32-bit value.
inline std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; k++) s[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  return s;
}

// One record of a key list: id and key words.
struct Record {
  int32_t id;
  std::vector<uint32_t> key;
  bool operator==(const Record&) const = default;
};

// The key list text as the index build writes it.
inline std::string key_list_text(const std::vector<Record>& records) {
  std::string text;
  char buf[32];
  for (const Record& r : records) {
    snprintf(buf, sizeof buf, "%d ", r.id);
    text += buf;
    for (uint32_t w : r.key) {
      snprintf(buf, sizeof buf, "%u ", w);
      text += buf;
    }
    text += "\n";
  }
  return text;
}

// Records 0 .. n-1 with ascending `keysize`-word keys; key i is spread
// over the words so that every word matters and the high bit is used.
inline std::vector<Record> ascending_records(int n, int keysize) {
  std::vector<Record> v;
  for (int i = 0; i < n; i++) {
    Record r{i, std::vector<uint32_t>(keysize, 0)};
    r.key[0] = 0x80000000u + static_cast<uint32_t>(i / 7);
    if (keysize > 1) r.key[keysize - 1] = static_cast<uint32_t>(i % 7) * 0x10000001u;
    v.push_back(r);
  }
  return v;
}

// Calls g(leaf) for the leaves of the tree in leaf-chain order, starting at
// the leftmost leaf (reached through entry 0 of every level); returns the
// number of nodes from the root to a leaf.
template <class G>
int for_each_leaf(B_Tree* tree, G g) {
  B_Node* node = tree->load_node(tree->root);
  int height = 1;
  while (node->level > 0) {
    B_Node* child = tree->load_node(node->entries[0]->son);
    delete node;
    node = child;
    height++;
  }
  while (node != nullptr) {
    g(node);
    B_Node* right = node->get_right_sibling();
    delete node;
    node = right;
  }
  return height;
}

// Calls f(entry) for the leaf entries of the tree in leaf-chain order.
template <class F>
void for_each_leaf_entry(B_Tree* tree, F f) {
  for_each_leaf(tree, [&](B_Node* node) {
    for (int i = 0; i < node->num_entries; i++) f(node->entries[i]);
  });
}

// Leaf entries of the tree in leaf-chain order.
inline std::vector<Record> leaf_records(B_Tree* tree) {
  std::vector<Record> out;
  for_each_leaf_entry(tree, [&](const B_Entry* e) {
    out.push_back(Record{e->son, std::vector<uint32_t>(e->key, e->key + tree->keysize)});
  });
  return out;
}

// A leaf entry of `tree` (level 0) with the given key and id; the caller
// closes and deletes it, or hands it to the tree.
inline B_Entry* make_leaf_entry(B_Tree* tree, const std::vector<uint32_t>& key,
                                int32_t id, int32_t addr = -1) {
  B_Entry* e = tree->new_one_entry();
  e->init(tree, 0);
  for (size_t w = 0; w < key.size(); w++) e->key[w] = key[w];
  e->son = e->leafson = id;
  e->obj_addr = addr;
  return e;
}

inline void release_entry(B_Entry* e) {
  e->close();
  delete e;
}

#endif  // TESTS_BTREE_BTREE_TEST_UTIL_H_

// Helpers shared by the storage tests.
#ifndef TESTS_STORAGE_STORAGE_TEST_UTIL_H_
#define TESTS_STORAGE_STORAGE_TEST_UTIL_H_

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/fatal.h"
#include "tests/files.h"
#include "tests/temp_cleanup.h"


// A fresh path under the test temp folder, unique per test and tag; any old
// file there is removed.
inline std::string temp_path(const std::string& tag) {
  const testing::TestInfo* t =
      testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(t->test_suite_name()) + "_" + t->name() +
                     "_" + tag + "_" + std::to_string(getpid());
  for (char& c : name)
    if (c == '/') c = '_';
  std::string path = testing::TempDir() + name;
  std::remove(path.c_str());
  TempCleanup::add(path);
  return path;
}

// Little-endian image of a 32-bit value.
inline std::string le32(int32_t v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; k++)
    s[k] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF);
  return s;
}

#endif  // TESTS_STORAGE_STORAGE_TEST_UTIL_H_

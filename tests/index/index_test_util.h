// Small helpers of the index tests.
#ifndef TESTS_INDEX_INDEX_TEST_UTIL_H_
#define TESTS_INDEX_INDEX_TEST_UTIL_H_

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

#include "tests/fatal.h"
#include "tests/files.h"
#include "tests/temp_cleanup.h"
#include "object/object.h"


// A fresh empty folder under the test temp dir, ending with '/'.
inline std::string fresh_folder(const std::string& name) {
  std::string dir = testing::TempDir() + "tessaly_" + name + "_" +
                    std::to_string(getpid()) + "/";
  // The process id in the name keeps test processes running side by side apart. Leftovers under
  // the same name are cleared first, and remove_all accepts a missing folder. A second call with
  // the same name in one process therefore empties the folder the first call returned.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  TempCleanup::add(dir);
  return dir;
}

// Copies the floats into a new array handed to data, so v may be destroyed afterwards. An empty v
// gives dim 0.
inline Object make_object(int32_t id, const std::vector<float>& v) {
  Object o;
  o.id = id;
  o.dim = static_cast<int32_t>(v.size());
  o.data.reset(new float[v.size()]);
  for (size_t i = 0; i < v.size(); ++i) o.data[i] = v[i];
  return o;
}

// Objects with ids 0, 1, ... from the rows.
inline std::unique_ptr<Object[]> make_objects(
    const std::vector<std::vector<float>>& rows) {
  auto objects = std::make_unique<Object[]>(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    objects[i] = make_object(static_cast<int32_t>(i), rows[i]);
  return objects;
}

#endif  // TESTS_INDEX_INDEX_TEST_UTIL_H_

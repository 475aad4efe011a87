// Readers of the data file and the query file: text, white-space separated
// decimal numbers, a fixed number per object, no ids, no header.
#ifndef DRIVER_DATA_READER_H_
#define DRIVER_DATA_READER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "object/object.h"

// Reads the first n objects of dim values each; object i gets id i and each
// value times `scale` (a float product). Prints "reading object %d\n" before
// objects 0, 100, 200, ... A missing file: "Could not open the data file"
// and exit code 1; a token that is not a number or a file with fewer than
// n * dim values: a message and exit code 1.
std::unique_ptr<Object[]> read_objects(const std::string& path, int32_t n,
                                       int32_t dim, float scale);
// The same objects as separately allocated ones.
std::vector<std::unique_ptr<Object>> read_object_pointers(
    const std::string& path, int32_t n, int32_t dim, float scale);

// The first `count` numbers of the file, each times `scale`; prints
// nothing. A missing file, a token that is not a number or fewer than
// `count` numbers: a message naming `what` and exit code 1.
std::vector<float> read_values(const std::string& path, int64_t count,
                               float scale, const char* what);

#endif  // DRIVER_DATA_READER_H_

// Readers of the data file and the query file: text, white-space separated
// decimal numbers, a fixed number per object, no ids, no header.
//
// A file laid out one object a line is held to that layout (ObjectLines of
// storage/text_scan.h): once every object so far was one whole line, a line
// that ends inside an object, or an object that ends inside a line, is
// refused with a message naming the file, the line and the value counts.
// A file that is not a regular file (a named pipe, a directory) is refused
// with "<reader> - <path> is not a regular file (<kind>)\n".
#ifndef DRIVER_DATA_READER_H_
#define DRIVER_DATA_READER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "object/object.h"
#include "storage/text_file.h"

// Reads the n objects of dim values each that the file holds; object i gets
// id i and each value times `scale` (a float product). Prints "reading
// object %d\n" before objects 0, 100, 200, ... A missing file: "Could not
// open the data file" and exit code 1; a token that is not a number, a file
// with fewer than n * dim values, anything but white space after the n-th
// object ("<reader> - <path> holds more than <n> objects of <dim> values
// (\"<token>\" follows object <n - 1>)\n") or a line-layout fault: a
// message and exit code 1.
// `seen`, when given, ties two reads of one file together: unset (size -1),
// it receives what the opened file is; set, the file opened must be that
// file unchanged (device, inode, size, modification time), else
// "<reader> - <path> changed since it was first read\n" and exit code 1.
std::unique_ptr<Object[]> read_objects(const std::string& path, int32_t n,
                                       int32_t dim, float scale,
                                       FileIdentity* seen = nullptr);
// The same objects as separately allocated ones.
std::vector<std::unique_ptr<Object>> read_object_pointers(
    const std::string& path, int32_t n, int32_t dim, float scale,
    FileIdentity* seen = nullptr);

// The first `count` numbers of the file, each times `scale`; prints
// nothing. A missing file, a token that is not a number or fewer than
// `count` numbers: a message naming `what` and exit code 1. With `dim`
// above 0 the numbers are objects of `dim` values, held to the line layout
// as the data file is.
std::vector<float> read_values(const std::string& path, int64_t count,
                               float scale, const char* what,
                               int32_t dim = 0);

#endif  // DRIVER_DATA_READER_H_

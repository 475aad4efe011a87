#include "driver/data_reader.h"

#include <cstdio>
#include <string_view>

#include "storage/fatal.h"
#include "storage/text_scan.h"

namespace {

// Reads the next `dim` values of object `i` into `out`, each times scale.
void read_object_values(TextTokens& in, ObjectLines& lines,
                        const std::string& path, const char* reader, int32_t i,
                        int32_t n, int32_t dim, float scale, float* out) {
  for (int32_t j = 0; j < dim; ++j) {
    const TextTokens::Value v = in.next_value(scale, out[j]);
    // The end of the file is told apart from a bad token because there is no token to show for it.
    if (v == TextTokens::Value::kEnd)
      fatal("%s - %s ends inside object %d (%d objects of %d values needed)\n",
            reader, path.c_str(), i, n, dim);
    if (v != TextTokens::Value::kOk)
      fatal("%s - value \"%s\" of object %d in %s %s\n", reader,
            in.shown_last().c_str(), i, path.c_str(),
            TextTokens::fault(v, scale).c_str());
    if (lines.broken_after(i, j, path))
      fatal("%s - %s\n", reader, lines.fault().c_str());
  }
}

// Fills objects get(0) .. get(n - 1) from the file.
template <typename Get>
void read_into(const std::string& path, int32_t n, int32_t dim, float scale,
               const char* reader, FileIdentity* seen, Get get) {
  TextTokens in;
  FileIdentity opened;
  if (!in.open(path, reader, &opened)) fatal("Could not open the data file");
  if (seen != nullptr) {
    if (seen->size < 0) {
      *seen = opened;
    } else if (!(opened == *seen)) {
      fatal("%s - %s changed since it was first read\n", reader, path.c_str());
    }
  }
  ObjectLines lines(in, dim);
  for (int32_t i = 0; i < n; ++i) {
    if (i % 100 == 0) printf("reading object %d\n", i);
    Object& o = get(i);
    o.id = i;
    o.dim = dim;
    o.data.reset(new float[dim]);
    read_object_values(in, lines, path, reader, i, n, dim, scale, o.data.get());
  }
  // The file has no count: a longer one holds objects the build would leave
  // out unsaid.
  std::string_view rest;
  if (in.next(rest))
    fatal("%s - %s holds more than %d objects of %d values (\"%s\" follows "
          "object %d)\n",
          reader, path.c_str(), n, dim, in.shown_last().c_str(), n - 1);
}

}  // namespace

std::unique_ptr<Object[]> read_objects(const std::string& path, int32_t n,
                                       int32_t dim, float scale,
                                       FileIdentity* seen) {
  auto objects = std::make_unique<Object[]>(n);
  read_into(path, n, dim, scale, "read_objects", seen,
            [&](int32_t i) -> Object& { return objects[i]; });
  return objects;
}

std::vector<std::unique_ptr<Object>> read_object_pointers(
    const std::string& path, int32_t n, int32_t dim, float scale,
    FileIdentity* seen) {
  std::vector<std::unique_ptr<Object>> objects(n);
  // The vector starts out with n null pointers; each needs its Object before the callback below
  // dereferences it.
  for (auto& o : objects) o = std::make_unique<Object>();
  read_into(path, n, dim, scale, "read_object_pointers", seen,
            [&](int32_t i) -> Object& { return *objects[i]; });
  return objects;
}

std::vector<float> read_values(const std::string& path, int64_t count,
                               float scale, const char* what, int32_t dim) {
  TextTokens in;
  if (!in.open(path, "read_values"))
    fatal("Could not open the %s %s\n", what, path.c_str());
  ObjectLines lines(in, dim);
  const std::string described = std::string("the ") + what + " " + path;
  std::vector<float> values(count);
  // Both advance in step with i: with dim 16, i = 35 is value 3 of object 2. With dim 0 they stay
  // 0 and the layout check is skipped.
  int64_t object = 0;  // object and value within it, with dim above 0
  int32_t j = 0;
  for (int64_t i = 0; i < count; ++i) {
    const TextTokens::Value v = in.next_value(scale, values[i]);
    if (v == TextTokens::Value::kEnd)
      fatal("The %s %s holds %lld values, %lld needed\n", what, path.c_str(),
            static_cast<long long>(i), static_cast<long long>(count));
    if (v != TextTokens::Value::kOk) {
      // The position, counted from 0, is added only when the token is a number that was refused
      // for another reason.
      const std::string place =
          v == TextTokens::Value::kNotANumber
              ? std::string()
              : " (number " + std::to_string(i) + ")";
      fatal("Value \"%s\"%s of the %s %s %s\n", in.shown_last().c_str(),
            place.c_str(), what, path.c_str(),
            TextTokens::fault(v, scale).c_str());
    }
    if (dim > 0) {
      if (lines.broken_after(object, j, described))
        fatal("read_values - %s\n", lines.fault().c_str());
      if (++j == dim) {
        j = 0;
        ++object;
      }
    }
  }
  return values;
}

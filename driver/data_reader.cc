#include "driver/data_reader.h"

#include <cstdio>

#include "index/text_values.h"
#include "storage/utils.h"

namespace {

[[noreturn]] void fail(const std::string& msg) {
  error(msg, true);
  __builtin_unreachable();
}

// Reads the next `dim` values of object `i` into `out`, each times scale.
void read_object_values(TextTokens& in, const std::string& path,
                        const char* reader, int32_t i, int32_t n, int32_t dim,
                        float scale, float* out) {
  for (int32_t j = 0; j < dim; ++j) {
    const TextTokens::Value v = in.next_value(scale, out[j]);
    if (v == TextTokens::Value::kOk) continue;
    if (v == TextTokens::Value::kEnd)
      fail(std::string(reader) + " - " + path + " ends inside object " +
           std::to_string(i) + " (" + std::to_string(n) + " objects of " +
           std::to_string(dim) + " values needed)\n");
    fail(std::string(reader) + " - value \"" + std::string(in.last()) +
         "\" of object " + std::to_string(i) + " in " + path + " " +
         TextTokens::fault(v, scale) + "\n");
  }
}

// Fills objects get(0) .. get(n - 1) from the file.
template <typename Get>
void read_into(const std::string& path, int32_t n, int32_t dim, float scale,
               const char* reader, Get get) {
  TextTokens in;
  if (!in.open(path)) fail("Could not open the data file");
  for (int32_t i = 0; i < n; ++i) {
    if (i % 100 == 0) printf("reading object %d\n", i);
    Object& o = get(i);
    o.id = i;
    o.dim = dim;
    o.data.reset(new float[dim]);
    read_object_values(in, path, reader, i, n, dim, scale, o.data.get());
  }
}

}  // namespace

std::unique_ptr<Object[]> read_objects(const std::string& path, int32_t n,
                                       int32_t dim, float scale) {
  auto objects = std::make_unique<Object[]>(n);
  read_into(path, n, dim, scale, "read_objects",
            [&](int32_t i) -> Object& { return objects[i]; });
  return objects;
}

std::vector<std::unique_ptr<Object>> read_object_pointers(
    const std::string& path, int32_t n, int32_t dim, float scale) {
  std::vector<std::unique_ptr<Object>> objects(n);
  for (auto& o : objects) o = std::make_unique<Object>();
  read_into(path, n, dim, scale, "read_object_pointers",
            [&](int32_t i) -> Object& { return *objects[i]; });
  return objects;
}

std::vector<float> read_values(const std::string& path, int64_t count,
                               float scale, const char* what) {
  TextTokens in;
  if (!in.open(path))
    fail(std::string("Could not open the ") + what + " " + path + "\n");
  std::vector<float> values(count);
  for (int64_t i = 0; i < count; ++i) {
    const TextTokens::Value v = in.next_value(scale, values[i]);
    if (v == TextTokens::Value::kOk) continue;
    if (v == TextTokens::Value::kEnd)
      fail(std::string("The ") + what + " " + path + " holds " +
           std::to_string(i) + " values, " + std::to_string(count) +
           " needed\n");
    const std::string place =
        v == TextTokens::Value::kNotANumber
            ? std::string()
            : " (number " + std::to_string(i) + ")";
    fail(std::string("Value \"") + std::string(in.last()) + "\"" + place +
         " of the " + what + " " + path + " " + TextTokens::fault(v, scale) +
         "\n");
  }
  return values;
}

#include "tools/tool_support.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

#include "storage/utils.h"

namespace {

template <typename T>
bool parse_whole(const std::string& text, T* value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin == end) return false;
  auto [ptr, ec] = std::from_chars(begin, end, *value);
  return ec == std::errc() && ptr == end;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
         c == '\v';
}

}  // namespace

bool parse_int64(const std::string& text, int64_t* value) {
  return parse_whole(text, value);
}

bool parse_uint64(const std::string& text, uint64_t* value) {
  return parse_whole(text, value);
}

bool parse_float(const std::string& text, float* value) {
  return parse_whole(text, value);
}

std::vector<float> read_values(const std::string& tool, const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), fclose);
  if (!file) error(tool + " - cannot open " + path + "\n", true);
  std::string text;
  char chunk[1 << 16];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    text.append(chunk, got);
  }
  if (ferror(file.get())) error(tool + " - cannot read " + path + "\n", true);

  std::vector<float> values;
  const char* p = text.data();
  const char* end = p + text.size();
  while (true) {
    while (p < end && is_space(*p)) p++;
    if (p == end) break;
    const char* token = p;
    while (p < end && !is_space(*p)) p++;
    float v;
    auto [ptr, ec] = std::from_chars(token, p, v);
    if (ec != std::errc() || ptr != p) {
      error(tool + " - " + path + ": value " + std::to_string(values.size()) +
                " (\"" + std::string(token, std::min(p, token + 40)) +
                "\") is not a number\n",
            true);
    }
    values.push_back(v);
  }
  return values;
}

/*
 * Both integer parsers share one template that accepts a text only when the conversion consumes
 * all of it. The float reader collects tokens until the scanner stops, then uses a flag to tell a
 * bad token from the end of the input.
 */
#include "tools/tool_support.h"

#include <charconv>

#include "storage/fatal.h"
#include "storage/text_scan.h"

namespace {

template <typename T>
bool parse_whole(const std::string& text, T* value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin == end) return false;
  auto [ptr, ec] = std::from_chars(begin, end, *value);
  // *value may change even on false: "12x" stores 12 and then fails the end check, while an
  // overflow leaves it untouched.
  return ec == std::errc() && ptr == end;
}

}  // namespace

bool parse_int64(const std::string& text, int64_t* value) {
  return parse_whole(text, value);
}

bool parse_uint64(const std::string& text, uint64_t* value) {
  return parse_whole(text, value);
}

std::vector<float> read_values(const std::string& tool, const std::string& path) {
  TextTokens in;
  if (!in.open(path, tool.c_str()))
    fatal("%s - cannot open %s\n", tool.c_str(), path.c_str());
  std::vector<float> values;
  float v;
  bool bad = false;
  while (in.next_float(v, bad)) values.push_back(v);
  // values.size() is the zero-based position of the bad token: 2 for "1 2 x".
  if (bad) {
    const std::string token = in.shown_last();
    fatal("%s - %s: value %zu (\"%s\") is not a number\n", tool.c_str(),
          path.c_str(), values.size(), token.c_str());
  }
  return values;
}

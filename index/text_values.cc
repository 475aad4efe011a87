#include "index/text_values.h"

#include <charconv>
#include <cstdlib>
#include <fstream>

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

// from_chars takes no leading '+', which the formatted input does.
std::string_view drop_plus(std::string_view tok) {
  if (tok.size() > 1 && tok[0] == '+' && tok[1] != '+' && tok[1] != '-')
    tok.remove_prefix(1);
  return tok;
}

}  // namespace

bool parse_float(std::string_view tok, float& value) {
  if (tok.empty()) return false;
  std::string_view t = drop_plus(tok);
  const char* end = t.data() + t.size();
  auto r = std::from_chars(t.data(), end, value);
  if (r.ec == std::errc() && r.ptr == end) return true;
  // Rare forms (hex, out of range): strtof, as the formatted input uses.
  std::string s(tok);
  char* stop = nullptr;
  float v = std::strtof(s.c_str(), &stop);
  if (stop != s.c_str() + s.size()) return false;
  value = v;
  return true;
}

bool parse_int32(std::string_view tok, int32_t& value) {
  std::string_view t = drop_plus(tok);
  if (t.empty()) return false;
  const char* end = t.data() + t.size();
  auto r = std::from_chars(t.data(), end, value);
  return r.ec == std::errc() && r.ptr == end;
}

bool TextTokens::open(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return false;
  in.seekg(0, std::ios::beg);
  text_.resize(static_cast<size_t>(size));
  in.read(text_.data(), size);
  if (in.gcount() != size) return false;
  pos_ = 0;
  return true;
}

bool TextTokens::next(std::string_view& tok) {
  const size_t n = text_.size();
  const char* p = text_.data();
  size_t i = pos_;
  while (i < n && is_space(p[i])) ++i;
  if (i == n) {
    pos_ = n;
    return false;
  }
  size_t j = i;
  while (j < n && !is_space(p[j])) ++j;
  pos_ = j;
  tok = last_ = std::string_view(p + i, j - i);
  return true;
}

bool TextTokens::next_float(float& value, bool& bad) {
  std::string_view tok;
  bad = false;
  if (!next(tok)) return false;
  bad = !parse_float(tok, value);
  return !bad;
}

bool TextTokens::next_int32(int32_t& value, bool& bad) {
  std::string_view tok;
  bad = false;
  if (!next(tok)) return false;
  bad = !parse_int32(tok, value);
  return !bad;
}

/*
 * Splits a text file into tokens at white space and turns them into numbers, accepting a token
 * only when all of it parses. TextTokens keeps one chunk in memory: next scans it and calls fill
 * when the bytes run out, and next_float and next_int32 parse what next returns. next_value adds
 * the scaling and the finiteness checks on top of next_float. The tokens are views into the chunk,
 * so a later call can overwrite them.
 */
#include "index/text_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

// from_chars takes no leading '+', which the formatted input does.
std::string_view drop_plus(std::string_view tok) {
  // "+5" becomes "5", but "+-5" and a lone "+" keep their plus and so fail to parse.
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
  // For "0x1p3" from_chars reads only the 0 and stops at the x, so the token goes on to strtof,
  // which gives 8. value may hold such a partial result, so it counts only when the function
  // returns true.
  if (r.ec == std::errc() && r.ptr == end) return true;
  // Rare forms (hex, out of range): strtof, as the formatted input uses.
  std::string s(tok);
  char* stop = nullptr;
  float v = std::strtof(s.c_str(), &stop);
  // Range is not tested here: "1e999" comes back as infinity with true, and next_value reports it
  // as kNotFinite.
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

namespace {
constexpr size_t kChunk = 1 << 20;
}  // namespace

bool TextTokens::open(const std::string& path) {
  in_.open(path, std::ios::binary);
  if (!in_) return false;
  buf_.resize(kChunk);
  pos_ = end_ = 0;
  return true;
}

bool TextTokens::fill() {
  if (!in_.is_open()) return false;
  // With pos_ at 1048573 and end_ at 1048576, the 3 unread bytes move to the front and up to
  // 1048573 new ones follow.
  std::copy(buf_.begin() + pos_, buf_.begin() + end_, buf_.begin());
  end_ -= pos_;
  pos_ = 0;
  if (end_ == buf_.size()) return false;  // a token as long as the chunk
  in_.read(buf_.data() + end_, buf_.size() - end_);
  const size_t got = static_cast<size_t>(in_.gcount());
  end_ += got;
  // A short read also sets the stream's fail state, so the file closes here while this call still
  // returns true for the bytes it got; the next call returns false.
  if (got == 0 || !in_) in_.close();
  return got > 0;
}

bool TextTokens::next(std::string_view& tok) {
  for (;;) {
    while (pos_ < end_ && is_space(buf_[pos_])) ++pos_;
    if (pos_ < end_) break;
    if (!fill()) return false;
  }
  size_t j = pos_;
  for (;;) {
    while (j < end_ && !is_space(buf_[j])) ++j;
    if (j < end_) break;
    // Kept as a length because fill may move the token to the front of the buffer, which would
    // make the index j stale.
    const size_t len = j - pos_;
    const bool more = fill();
    j = pos_ + len;
    if (!more) break;  // end of text, or a chunk-long token
  }
  tok = last_ = std::string_view(buf_.data() + pos_, j - pos_);
  pos_ = j;
  return true;
}

bool TextTokens::next_float(float& value, bool& bad) {
  std::string_view tok;
  bad = false;
  if (!next(tok)) return false;
  // A token that fills the whole buffer may have been cut, so it is refused even if its visible
  // part would parse.
  bad = tok.size() == buf_.size() || !parse_float(tok, value);
  return !bad;
}

bool TextTokens::next_int32(int32_t& value, bool& bad) {
  std::string_view tok;
  bad = false;
  if (!next(tok)) return false;
  bad = tok.size() == buf_.size() || !parse_int32(tok, value);
  return !bad;
}

TextTokens::Value TextTokens::next_value(float scale, float& value) {
  float v = 0;
  bool bad = false;
  if (!next_float(v, bad)) return bad ? Value::kNotANumber : Value::kEnd;
  if (!std::isfinite(v)) return Value::kNotFinite;
  const float scaled = v * scale;
  if (!std::isfinite(scaled)) return Value::kScaledOut;
  value = scaled;
  return Value::kOk;
}

std::string TextTokens::fault(Value v, float scale) {
  switch (v) {
    case Value::kNotFinite:
      return "is not a finite number";
    case Value::kScaledOut: {
      char s[32];
      snprintf(s, sizeof s, "%g", scale);
      return std::string("times ") + s + " is beyond the float range";
    }
    default:
      return "is not a number";
  }
}

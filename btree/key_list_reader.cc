/*
 * Turns a text file into 32-bit numbers through one fixed buffer. Both read_int and read_word rest
 * on read_number, which gathers sign and magnitude, and then apply their own range. Once failed_
 * is set, each later read fails at once.
 */
#include "btree/key_list_reader.h"

namespace {

constexpr size_t kBufferSize = 1 << 18;
// Lies above the limits of both ranges, so a number cut down to it is still rejected, while ten
// times this value plus 9 fits easily in 64 bits.
constexpr uint64_t kSaturated = (uint64_t{1} << 32) + 1;

// White space as the "C" locale classifies it for stream extraction.
bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

}  // namespace

KeyListReader::KeyListReader(const std::string& path)
    : fp_(fopen(path.c_str(), "rb")), buf_(kBufferSize) {
  pos_ = end_ = buf_.data();
}

KeyListReader::~KeyListReader() {
  if (fp_ != nullptr) fclose(fp_);
}

// Overwrites the buffer, so the bytes in it must be used up before the call.
bool KeyListReader::refill() {
  if (fp_ == nullptr) return false;
  size_t got = fread(buf_.data(), 1, buf_.size(), fp_);
  pos_ = buf_.data();
  end_ = pos_ + got;
  return got > 0;
}

bool KeyListReader::read_number(bool* negative, uint64_t* magnitude) {
  if (failed_) return false;
  int c = peek();
  while (is_space(c)) {
    ++pos_;
    c = peek();
  }
  *negative = c == '-';
  if (c == '-' || c == '+') {
    ++pos_;
    c = peek();
  }
  uint64_t m = 0;
  bool digits = false;
  while (c >= '0' && c <= '9') {
    digits = true;
    m = m * 10 + static_cast<uint64_t>(c - '0');
    // Digits past the limit are still consumed, so the next read starts after the whole number.
    if (m > kSaturated) m = kSaturated;
    ++pos_;
    c = peek();
  }
  *magnitude = m;
  if (!digits) failed_ = true;
  return digits;
}

bool KeyListReader::read_int(int32_t* v) {
  bool negative;
  uint64_t m;
  if (!read_number(&negative, &m)) return false;
  // The negative range reaches one further: -2147483648 passes, 2147483648 does not.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (m > limit) {
    failed_ = true;
    return false;
  }
  *v = negative ? static_cast<int32_t>(-static_cast<int64_t>(m))
                : static_cast<int32_t>(m);
  return true;
}

KeyListReader::Word KeyListReader::read_word(uint32_t* v) {
  bool negative;
  uint64_t m;
  *v = 0;
  if (!read_number(&negative, &m)) return Word::kFailed;
  // Unlike in read_int, a range error leaves failed_ unset, so the caller can go on with the next
  // value. 5000000000 arrives here as 4294967297 and is refused; -0 is accepted as 0.
  if (m > UINT32_MAX || (negative && m != 0)) return Word::kOutOfRange;
  *v = static_cast<uint32_t>(m);
  return Word::kOk;
}

// Reading white-space separated numbers from a text file: the data file,
// the query file and the pivot table.
//
// Tokens are the runs of characters between white space (blank, tab, line
// ends, vertical tab, form feed). A number token yields the same value as the
// C runtime's formatted input of a float (or int) would; a token that is not
// wholly a number is rejected rather than read in part.
#ifndef INDEX_TEXT_VALUES_H_
#define INDEX_TEXT_VALUES_H_

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// The float value of `tok`, rounded correctly; accepts what strtof accepts
// (sign, decimal or hex, exponent, inf, nan) but only when it is the whole
// token. False otherwise.
bool parse_float(std::string_view tok, float& value);
// The int32 value of a decimal token with an optional sign; false when the
// token is not wholly such a number or is out of range.
bool parse_int32(std::string_view tok, int32_t& value);

// The tokens of a text file, read in chunks and handed out in order. The
// file is closed at the end of the text or when the reader goes.
class TextTokens {
 public:
  // Opens the file at `path`; false when it cannot be opened.
  bool open(const std::string& path);

  // The next token into `tok` (valid until the next call); false at the end
  // of the text. A token longer than the chunk is cut at the chunk's length;
  // next_float and next_int32 reject it (no number is that long).
  bool next(std::string_view& tok);

  // Next token as a float / int32. Returns false at the end of the text or
  // when the token is not a number; `bad` then says which (true: a token
  // that is not a number, shown by last()).
  bool next_float(float& value, bool& bad);
  bool next_int32(int32_t& value, bool& bad);

  // The next token as a float times `scale` (a float product), which must
  // be finite both as read and once scaled.
  enum class Value {
    kOk,
    kEnd,         // no token left
    kNotANumber,  // a token that is not a number (shown by last())
    kNotFinite,   // nan, an infinity, or beyond the float range as read
    kScaledOut,   // finite as read, beyond the float range once scaled
  };
  Value next_value(float scale, float& value);
  // How a value failed, as the end of a message about its token:
  // "is not a number", "is not a finite number" or "times <scale> is
  // beyond the float range". REQUIRES: v is one of the three faults.
  static std::string fault(Value v, float scale);

  // The token last handed out, for messages (valid until the next call).
  std::string_view last() const { return last_; }

 private:
  // Moves the unread bytes to the front and reads more after them; false
  // when nothing more could be read.
  bool fill();

  std::ifstream in_;
  std::vector<char> buf_;
  size_t pos_ = 0;  // next unread byte
  size_t end_ = 0;  // end of the bytes read
  std::string_view last_;
};

#endif  // INDEX_TEXT_VALUES_H_

// The text scanners of every reader of the programs' text files, one per
// reading rule. The readers differ in what they accept, and each keeps its
// own rule:
//
//   rule               scanner              reader
//   stream extraction  ExtractionScanner    the sorted key list (bulkload.txt)
//   "%d"               scan_percent_d       the forest's tree records,
//                                           the tree's record file
//   "%d" lines         IntLineScanner       the forest's point file
//   " %lf"             scan_percent_lf      the external sort's runs
//   whole tokens       TextTokens           data, query and pivot files
//
// White space is that of the "C" locale everywhere (blank, tab, line feed,
// vertical tab, form feed, carriage return); a line ends at '\n'. How input
// is shown in a message is decided here too (echo_token).
//
// A read that fails is never the end of the input: TextTokens and
// ExtractionScanner end the program naming the file and the reason, and the
// scanners of a C stream are given the stream of a TextStream
// (storage/text_stream.h), which does the same.
#ifndef STORAGE_TEXT_SCAN_H_
#define STORAGE_TEXT_SCAN_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "storage/text_file.h"

// A token as a message shows it, in the quotes the message puts around it:
// printable ASCII as it is, a backslash doubled, every other byte (a NUL,
// a line end, the bytes of a UTF-8 byte-order mark) as \xHH; a token longer
// than kEchoBytes bytes is cut there and followed by "...".
constexpr size_t kEchoBytes = 40;
std::string echo_token(std::string_view tok);

// --- stream extraction -------------------------------------------------------

// Reads as stream extraction (>>) into int32 and uint32 reads, only faster.
// A value is optional white space, an optional '+' or '-' and decimal
// digits, ended by the first other character. A value that cannot be read
// (end of input, no digits) fails the scanner for good, as a failed
// extraction fails a stream: every later read fails too.
class ExtractionScanner {
 public:
  enum class Word { kOk, kFailed, kOutOfRange };

  // Opens `path`; a file that cannot be opened reads as empty. A read that
  // fails ends the program with "<who> - could not read <path>: <reason>\n"
  // instead of reading as the end of the input.
  ExtractionScanner(const std::string& path, const char* who);
  ~ExtractionScanner();
  ExtractionScanner(const ExtractionScanner&) = delete;
  ExtractionScanner& operator=(const ExtractionScanner&) = delete;

  // A signed 32-bit value into *v. False when none can be read, including a
  // value outside the int32 range (the scanner then fails).
  bool read_int(int32_t* v);
  // An unsigned 32-bit word into *v. kFailed (with *v = 0) when none can be
  // read; kOutOfRange for a number below 0 or above 2^32 - 1, which stream
  // extraction would wrap or saturate.
  Word read_word(uint32_t* v);

  // The byte source of the decimal scan (storage/text_scan.cc).
  int get() { return (pos_ < end_ || refill()) ? static_cast<unsigned char>(*pos_++) : -1; }
  void unget(int c) {
    if (c >= 0) --pos_;
  }

 private:
  bool read_number(bool* negative, uint64_t* magnitude);
  // Refills the buffer; false at the end of the input.
  bool refill();

  int fd_ = -1;
  std::string path_;
  const char* who_;
  std::vector<char> buf_;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  bool failed_ = false;
};

// --- "%d" --------------------------------------------------------------------

// Reads what fscanf's "%d" reads (white space, a sign, digits) into *v.
// False, with *v unchanged, when there are no digits or the number is
// outside int32; the first character after the digits stays unread.
bool scan_percent_d(FILE* fp, int32_t* v);

// What "%d" reads (white space, a sign, digits), with the number kept wide:
// *v is the value as written, its magnitude saturated just above 2^32, so a
// caller can take the unsigned key words that "%d" itself would refuse.
// False, with *v unchanged, when there are no digits.
bool scan_percent_d_wide(FILE* fp, int64_t* v);

// Skips white space; true when the end of the file follows it.
bool skip_space_to_end(FILE* fp);

// One line of "%d" values: the values of a record that is one line of its
// file. White space before the first value (blank lines too) is skipped;
// after it only blanks and tabs may part the values, and the line must end
// (or the file) after the last one.
class IntLineScanner {
 public:
  enum class Result {
    kOk,
    kBad,    // a word that is not an int32 where a value belongs
    kShort,  // the line ends before the record's last value
    kLong,   // the line holds values after the record's last one
  };
  explicit IntLineScanner(FILE* fp) : fp_(fp) {}

  // Starts a record: skips white space, line ends included.
  void begin();
  // The record's next value into *v (kOk, kBad or kShort).
  Result next(int32_t* v);
  // After the record's last value: kOk when the line ends there, kLong
  // (after counting the line's further words) or kBad otherwise.
  Result finish();

  // Words of the line read so far: the values, and on kLong the rest.
  int32_t words() const { return words_; }
  // Line number (from 1) of the file position, counted from the file's
  // start. REQUIRES: a file that can seek (the point files are).
  int64_t line_number() const;

 private:
  // Skips blanks within the line; returns the next character, unread.
  int peek_in_line();

  FILE* fp_;
  int32_t words_ = 0;
};

// --- " %lf" ------------------------------------------------------------------

enum class ScanLf { kNumber, kEnd, kBad };

// Reads one value as fscanf(f, " %lf") does with the C library of this
// system: white space is skipped; then characters are taken while they
// may extend the number (digits, one '.', one exponent letter after a
// digit with a sign right after it, hexadecimal digits after "0x"), the
// first other character is pushed back, and the value is what the
// library's conversion makes of the text taken. kEnd when the file ends
// before a value, kBad when the text holds no number.
ScanLf scan_percent_lf(FILE* f, double* out);

// Skips white space; at the end of the file this sets its end indicator.
void skip_white_space(FILE* f);

// --- whole tokens ------------------------------------------------------------

// The float value of `tok`, rounded correctly; accepts what strtof accepts
// (sign, decimal or hex, exponent, inf, nan) but only when it is the whole
// token. False otherwise.
bool parse_float(std::string_view tok, float& value);
// The int32 value of a decimal token with an optional sign; false when the
// token is not wholly such a number or is out of range.
bool parse_int32(std::string_view tok, int32_t& value);

// Tokens are the runs of characters between white space. A number token
// yields the same value as the C runtime's formatted input of a float (or
// int) would; a token that is not wholly a number is rejected rather than
// read in part. The scanner counts lines, so that readers of one object a
// line can hold a file to that layout (ObjectLines).
class TextTokens {
 public:
  TextTokens() = default;
  ~TextTokens();
  TextTokens(const TextTokens&) = delete;
  TextTokens& operator=(const TextTokens&) = delete;

  // Opens the file at `path`; false when it cannot be opened. A file that
  // is there but not a regular file (a named pipe, a directory) ends the
  // program with "<who> - <path> is not a regular file (<kind>)\n", and so
  // does a read of it that fails, with "<who> - could not read <path>:
  // <reason>\n": a read error never reads as the end of the text.
  // *identity, when given, receives what the opened file is.
  bool open(const std::string& path, const char* who,
            FileIdentity* identity = nullptr);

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

  // The token last handed out (valid until the next call), and as a
  // message shows it (echo_token).
  std::string_view last() const { return last_; }
  std::string shown_last() const { return echo_token(last_); }

  // Line (from 1) of the token last handed out, and whether a line end
  // lies between it and the token before it (the first token: true).
  int64_t line() const { return token_line_; }
  bool starts_line() const { return starts_line_; }
  // Skips white space; true when a line end or the end of the text comes
  // before the next token. The token after it keeps its starts_line().
  bool at_line_end();

 private:
  // Skips white space, counting line ends; false at the end of the text.
  bool skip_space();
  // Moves the unread bytes to the front and reads more after them; false
  // when nothing more could be read.
  bool fill();

  int fd_ = -1;
  std::string path_;
  const char* who_ = "";
  std::vector<char> buf_;
  size_t pos_ = 0;  // next unread byte
  size_t end_ = 0;  // end of the bytes read
  std::string_view last_;
  int64_t line_ = 1;        // line of the next unread byte
  int64_t token_line_ = 0;  // line of the last token (0: none yet)
  bool starts_line_ = false;
};

// Holds a file of objects of `dim` values to the layout of one object a
// line once it has shown it: after an object that began a line, held no
// line end and ended at one, every later object must do the same. A file
// laid out otherwise (several objects a line, an object over several lines)
// is not held to anything.
class ObjectLines {
 public:
  ObjectLines(TextTokens& in, int32_t dim) : in_(in), dim_(dim) {}

  // Call after value j (from 0) of object i was read; after the last value
  // of an object, also checks that the object ends its line. False when
  // the layout holds; true on a fault, which fault() then tells:
  // "line L of <what> holds C values, not D (it ends inside object I)" or
  // "... (object I ends inside it)".
  bool broken_after(int64_t i, int32_t j, const std::string& what) {
    // Inside an object's line, the common case, nothing is due.
    if (j > 0 && j + 1 < dim_ && !in_.starts_line()) return false;
    return check(i, j, what);
  }
  const std::string& fault() const { return fault_; }

 private:
  bool check(int64_t i, int32_t j, const std::string& what);

  TextTokens& in_;
  const int32_t dim_;
  std::string fault_;
  bool lined_ = false;  // every object so far was one whole line
  bool clean_ = true;   // the current object has kept to its line so far
  int64_t first_line_ = 0;
};

#endif  // STORAGE_TEXT_SCAN_H_

#include "storage/text_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "storage/fatal.h"
#include "storage/platform.h"

namespace {

// Blank, or tab, line feed, vertical tab, form feed, carriage return (9 to
// 13); EOF (-1) is none.
bool is_space(int c) {
  // The cast makes anything below tab wrap to a large number, so one comparison tests both ends:
  // EOF gives -10, which becomes a huge unsigned value and fails.
  return c == ' ' || static_cast<unsigned>(c - '\t') <= '\r' - '\t';
}
// The same for a byte of a buffer, with the common case (a byte above the
// blank, never white space) decided by one comparison.
bool is_space_byte(char ch) {
  // Without this cast a byte above 127 could be negative where char is signed, and would pass the
  // test below as if it were under the blank.
  const unsigned char c = static_cast<unsigned char>(ch);
  return c <= ' ' && is_space(c);
}
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_xdigit(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// A FILE as the byte source of scan_decimal.
struct FileSource {
  FILE* f;
  int get() { return getc_unlocked(f); }
  void unget(int c) {
    if (c != EOF) ungetc(c, f);
  }
};

// The decimal part both integer rules share: white space, an optional sign
// and digits, the first other character left unread. *magnitude saturates
// just above 2^32, past every limit the rules test. False without digits.
constexpr uint64_t kSaturated = (uint64_t{1} << 32) + 1;

// Source needs only get() and unget(); ExtractionScanner passes itself, the "%d" functions a
// FileSource. A sign that no digit follows has been consumed by the time this returns false.
template <typename Source>
bool scan_decimal(Source& in, bool* negative, uint64_t* magnitude) {
  int c = in.get();
  while (is_space(c)) c = in.get();
  *negative = c == '-';
  if (c == '-' || c == '+') c = in.get();
  uint64_t m = 0;
  bool digits = false;
  for (; is_digit(c); c = in.get()) {
    digits = true;
    m = m * 10 + static_cast<uint64_t>(c - '0');
    // Clamping at each digit keeps m * 10 + 9 far below 2^64, so a number of any length is read to
    // its last digit without overflow and still fails the range tests.
    if (m > kSaturated) m = kSaturated;
  }
  in.unget(c);
  *magnitude = m;
  return digits;
}

}  // namespace

// Makes a token printable for a message: a tab becomes \x09 and a backslash is doubled, so the two
// cannot be confused. The cut at kEchoBytes counts input bytes, not the longer escaped text.
std::string echo_token(std::string_view tok) {
  static const char kHex[] = "0123456789abcdef";
  const size_t shown = std::min(tok.size(), kEchoBytes);
  std::string s;
  s.reserve(shown + 8);
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(tok[i]);
    if (c == '\\') {
      s += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      s += static_cast<char>(c);
    } else {
      s += "\\x";
      s += kHex[c >> 4];
      s += kHex[c & 15];
    }
  }
  if (tok.size() > shown) s += "...";
  return s;
}

// --- stream extraction -------------------------------------------------------

namespace {
constexpr size_t kExtractionBuffer = 1 << 18;
}  // namespace

ExtractionScanner::ExtractionScanner(const std::string& path, const char* who)
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)),
      path_(path),
      who_(who),
      buf_(kExtractionBuffer) {
  pos_ = end_ = buf_.data();
}

ExtractionScanner::~ExtractionScanner() {
  if (fd_ >= 0) close(fd_);
}

bool ExtractionScanner::refill() {
  if (fd_ < 0) return false;
  const ssize_t got = read_fd(fd_, buf_.data(), buf_.size());
  if (got < 0) fatal_errno(errno, "%s - could not read %s", who_, path_.c_str());
  pos_ = buf_.data();
  end_ = pos_ + got;
  return got > 0;
}

bool ExtractionScanner::read_number(bool* negative, uint64_t* magnitude) {
  // A failure sticks: once failed_ is set, later reads return false without touching the input.
  if (failed_) return false;
  if (!scan_decimal(*this, negative, magnitude)) failed_ = true;
  return !failed_;
}

bool ExtractionScanner::read_int(int32_t* v) {
  bool negative;
  uint64_t m;
  if (!read_number(&negative, &m)) return false;
  // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not. The
  // negation below goes through int64_t because 2^31 does not fit in int32_t.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (m > limit) {
    failed_ = true;
    return false;
  }
  *v = negative ? static_cast<int32_t>(-static_cast<int64_t>(m))
                : static_cast<int32_t>(m);
  return true;
}

ExtractionScanner::Word ExtractionScanner::read_word(uint32_t* v) {
  bool negative;
  uint64_t m;
  *v = 0;
  if (!read_number(&negative, &m)) return Word::kFailed;
  // Unlike in read_int(), a value out of range leaves failed_ unset, so reading can go on after
  // it. "-0" passes as 0.
  if (m > UINT32_MAX || (negative && m != 0)) return Word::kOutOfRange;
  *v = static_cast<uint32_t>(m);
  return Word::kOk;
}

// --- "%d" --------------------------------------------------------------------

bool scan_percent_d_wide(FILE* fp, int64_t* v) {
  FileSource in{fp};
  bool negative;
  uint64_t m;
  if (!scan_decimal(in, &negative, &m)) return false;
  *v = negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
  return true;
}

bool scan_percent_d(FILE* fp, int32_t* v) {
  int64_t wide;
  // The number has been consumed even when it is out of range; *v is then left unwritten.
  if (!scan_percent_d_wide(fp, &wide) || wide < INT32_MIN || wide > INT32_MAX)
    return false;
  *v = static_cast<int32_t>(wide);
  return true;
}

bool skip_space_to_end(FILE* fp) {
  int c;
  do c = getc_unlocked(fp);
  while (is_space(c));
  if (c == EOF) return true;
  ungetc(c, fp);
  return false;
}

// Skips blank lines as well, so the first word is taken from the next line that holds any text.
void IntLineScanner::begin() {
  words_ = 0;
  skip_space_to_end(fp_);
}

// Returns the next character that is not white space within the line and leaves it unread; a line
// feed is returned, not skipped.
int IntLineScanner::peek_in_line() {
  int c = getc_unlocked(fp_);
  while (c != '\n' && is_space(c)) c = getc_unlocked(fp_);
  if (c != EOF) ungetc(c, fp_);
  return c;
}

IntLineScanner::Result IntLineScanner::next(int32_t* v) {
  if (words_ > 0) {
    // scan_percent_d() skips line feeds like other white space and would take the missing value
    // from the next line, so the line end is looked for first. The first word needs no such test
    // after begin().
    const int c = peek_in_line();
    if (c == '\n' || c == EOF) return Result::kShort;
  }
  if (!scan_percent_d(fp_, v)) return Result::kBad;
  ++words_;
  return Result::kOk;
}

IntLineScanner::Result IntLineScanner::finish() {
  int c = peek_in_line();
  if (c == '\n' || c == EOF) return Result::kOk;
  if (!is_digit(c) && c != '+' && c != '-') return Result::kBad;
  // The rest of the line, counted in words; the position stays on the line.
  const long at = ftell(fp_);
  // Each round consumes one word, so words_ ends as the total for the line: after 3 values read
  // from "1 2 3 4 5" it goes from 3 to 5.
  while (c != '\n' && c != EOF) {
    ++words_;
    while (c != EOF && !is_space(c)) c = getc_unlocked(fp_);
    if (c != EOF) ungetc(c, fp_);
    c = peek_in_line();
  }
  if (at >= 0) fseek(fp_, at, SEEK_SET);
  return Result::kLong;
}

// Counts line feeds from the start of the file up to the current position, then returns there. The
// cost grows with the position, and a stream that cannot seek gives 0.
int64_t IntLineScanner::line_number() const {
  const long at = ftell(fp_);
  if (at < 0 || fseek(fp_, 0, SEEK_SET) != 0) return 0;
  int64_t line = 1;
  for (long i = 0; i < at; ++i) {
    const int c = getc_unlocked(fp_);
    if (c == EOF) break;
    if (c == '\n') ++line;
  }
  fseek(fp_, at, SEEK_SET);
  return line;
}

// --- " %lf" ------------------------------------------------------------------

namespace {

// Reads the rest of "nan", "inf" or "infinity" (any case) after its first
// letter `c`, as the formatted input does: nothing after "nan" is read,
// and an "i" after "inf" must begin "infinity".
bool scan_word(FILE* f, int c, std::string* text) {
  const char* word = lower(c) == 'n' ? "nan" : "infinity";
  size_t n = 0;
  for (; word[n] != '\0'; n++) {
    // Only "infinity" is longer than three letters, so "nan" ends before this test. For "infx" the
    // x is put back and "inf" stands; for "infix" the i commits to the long form and the x makes
    // it fail.
    if (n == 3) {
      // "inf" is whole; the next character is read to look for "inity".
      c = getc_unlocked(f);
      if (lower(c) != 'i') {
        if (c != EOF) ungetc(c, f);
        return true;
      }
    } else if (n > 0) {
      c = getc_unlocked(f);
    }
    if (lower(c) != word[n]) return false;
    *text += static_cast<char>(c);
  }
  return true;
}

}  // namespace

ScanLf scan_percent_lf(FILE* f, double* out) {
  int c = getc_unlocked(f);
  while (is_space(c)) c = getc_unlocked(f);
  if (c == EOF) return ScanLf::kEnd;

  // Plain integers of up to 19 digits, the common case, convert exactly
  // through uint64_t with the same rounding as the library's conversion.
  char head[20];
  size_t taken = 0;
  bool negative = c == '-';
  if (c == '+' || c == '-') {
    head[taken++] = static_cast<char>(c);
    c = getc_unlocked(f);
  }
  const size_t sign = taken;
  uint64_t v = 0;
  int digits = 0;
  // Nineteen digits always fit, since 10^19 - 1 is below 2^64, and with a sign they just fill
  // head.
  while (digits < 19 && is_digit(c)) {
    head[taken++] = static_cast<char>(c);
    v = v * 10 + static_cast<uint64_t>(c - '0');
    digits++;
    c = getc_unlocked(f);
  }
  // Only a single 0 before the x makes a hexadecimal number; "00x1" reads as 0 and leaves the x
  // unread.
  bool hexa = (c == 'x' || c == 'X') && digits == 1 && v == 0;
  // A twentieth digit, a point or an exponent fails this test and goes the long way through
  // strtod, which begins with the characters kept in head.
  if (digits > 0 && !is_digit(c) && c != '.' && c != 'e' && c != 'E' && !hexa) {
    if (c != EOF) ungetc(c, f);
    // Negating after the conversion keeps the sign of "-0", which an integer would lose.
    double d = static_cast<double>(v);
    *out = negative ? -d : d;
    return ScanLf::kNumber;
  }

  std::string text(head, taken);
  if (digits == 0 && (lower(c) == 'n' || lower(c) == 'i')) {
    if (!scan_word(f, c, &text)) return ScanLf::kBad;
  } else {
    bool got_digit = digits > 0;
    bool got_dot = false;
    bool got_e = false;
    char exp_char = 'e';
    if (hexa) {
      text += static_cast<char>(c);
      // The 0 of "0x" is prefix, not mantissa, so a hexadecimal digit must follow before an
      // exponent is accepted.
      got_digit = false;
      exp_char = 'p';
      c = getc_unlocked(f);
    }
    for (;; c = getc_unlocked(f)) {
      if (is_digit(c) || (hexa && !got_e && is_xdigit(c))) {
        got_digit = true;
      } else if (got_e && text.back() == exp_char && (c == '+' || c == '-')) {
        // the exponent's sign
      } else if (got_digit && !got_e && lower(c) == exp_char) {
        // The letter is stored in lower case so that the sign test above finds it through
        // text.back(). Setting got_dot too keeps a point out of the exponent: "1.5E+3.2" yields
        // "1.5e+3" and leaves ".2" unread.
        c = exp_char;
        got_e = got_dot = true;
      } else if (!got_dot && c == '.') {
        got_dot = true;
      } else {
        if (c != EOF) ungetc(c, f);
        break;
      }
      text += static_cast<char>(c);
    }
    // A sign alone, or "0x" with nothing after it, is no number.
    if (text.size() == sign || (hexa && text.size() == sign + 2)) return ScanLf::kBad;
  }
  char* end = nullptr;
  double d = strtod(text.c_str(), &end);
  if (end == text.c_str()) return ScanLf::kBad;
  *out = d;
  return ScanLf::kNumber;
}

void skip_white_space(FILE* f) { (void)skip_space_to_end(f); }

// --- whole tokens ------------------------------------------------------------

namespace {

// from_chars takes no leading '+', which the formatted input does.
std::string_view drop_plus(std::string_view tok) {
  // A second sign stays in place, so that "+-5" is rejected instead of being read as -5.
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
  // The whole token has to be used up: "12abc" converts to 12 but stops early and is not accepted
  // here.
  if (r.ec == std::errc() && r.ptr == end) return true;
  // Rare forms (hex, out of range): strtof, as the formatted input uses.
  std::string s(tok);
  // strtof needs a terminated string, which a view into a buffer is not, hence the copy. A text
  // such as "1e50" comes back as infinity and counts as parsed; next_value() is what turns it
  // down.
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

namespace {
constexpr size_t kChunk = 1 << 20;
}  // namespace

TextTokens::~TextTokens() {
  if (fd_ >= 0) close(fd_);
}

bool TextTokens::open(const std::string& path, const char* who,
                      FileIdentity* identity) {
  const OpenedFile f = try_open_regular_file(path);
  if (f.fault == OpenedFile::Fault::kNotRegular)
    fatal("%s - %s\n", who, not_regular_text(path, f.kind).c_str());
  if (f.fault != OpenedFile::Fault::kNone) return false;
  if (identity != nullptr) *identity = f.identity;
  if (fd_ >= 0) close(fd_);
  fd_ = f.fd;
  path_ = path;
  who_ = who;
  buf_.resize(kChunk);
  pos_ = end_ = 0;
  line_ = 1;
  token_line_ = 0;
  starts_line_ = false;
  return true;
}

bool TextTokens::fill() {
  if (fd_ < 0) return false;
  std::copy(buf_.begin() + pos_, buf_.begin() + end_, buf_.begin());
  end_ -= pos_;
  pos_ = 0;
  if (end_ == buf_.size()) return false;  // a token as long as the chunk
  const ssize_t got = read_fd(fd_, buf_.data() + end_, buf_.size() - end_);
  if (got < 0)
    fatal_errno(errno, "%s - could not read %s", who_, path_.c_str());
  if (got == 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  end_ += static_cast<size_t>(got);
  return true;
}

// Stops at the next token and leaves line_ at that token's line. False means the text has ended.
bool TextTokens::skip_space() {
  for (;;) {
    const char* p = buf_.data() + pos_;
    const char* e = buf_.data() + end_;
    int64_t lines = 0;
    while (p < e && is_space_byte(*p)) lines += *p++ == '\n';
    line_ += lines;
    pos_ = static_cast<size_t>(p - buf_.data());
    if (pos_ < end_) return true;
    if (!fill()) return false;
  }
}

bool TextTokens::next(std::string_view& tok) {
  if (!skip_space()) return false;
  size_t j = pos_;
  for (;;) {
    while (j < end_ && !is_space_byte(buf_[j])) ++j;
    if (j < end_) break;
    // fill() moves the token to the front, so its length is kept rather than its end: with pos_
    // 1000 and j 1010, a refill gives pos_ 0 and j 10.
    const size_t len = j - pos_;
    const bool more = fill();
    j = pos_ + len;
    if (!more) break;  // end of text, or a chunk-long token
  }
  // Compares with the line of the token before, so blank lines in between make no difference.
  starts_line_ = line_ > token_line_;
  token_line_ = line_;
  tok = last_ = std::string_view(buf_.data() + pos_, j - pos_);
  pos_ = j;
  return true;
}

// The end of the text counts as a line end. Looking ahead may refill the buffer, so a token view
// taken earlier must not be used after this call.
bool TextTokens::at_line_end() {
  return !skip_space() || line_ > token_line_;
}

bool TextTokens::next_float(float& value, bool& bad) {
  std::string_view tok;
  bad = false;
  if (!next(tok)) return false;
  // A token that fills the whole buffer may have been cut off there, so it is called bad without
  // being parsed.
  bad = tok.size() == buf_.size() || !parse_float(tok, value);
  // False with bad unset means the end of the text, which next_value() relies on to tell kEnd from
  // kNotANumber.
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
  // A finite value can still overflow when scaled: "1e38" with scale 10 ends here. value is
  // written only on success.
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

// To be called right after value j of object i is read, in order, because it asks the scanner
// about the latest token. Object 0 decides whether the text has one object per line; if not, no
// line is faulted. True means that fault_ holds a message.
bool ObjectLines::check(int64_t i, int32_t j, const std::string& what) {
  if (j == 0) {
    first_line_ = in_.line();
    clean_ = in_.starts_line();
  } else if (in_.starts_line()) {
    // A line break inside an object: in object 0 it shows that objects are not laid out by line,
    // later it is a short line. With dimension 4 and a break before value j = 2, the line held 2
    // values.
    clean_ = false;
    if (lined_) {
      fault_ = "line " + std::to_string(first_line_) + " of " + what +
               " holds " + std::to_string(j) + " values, not " +
               std::to_string(dim_) + " (it ends inside object " +
               std::to_string(i) + ")";
      return true;
    }
  }
  if (j + 1 < dim_) return false;
  const bool ends_line = in_.at_line_end();
  if (i == 0) lined_ = clean_ && ends_line;
  if (!lined_ || ends_line) return false;
  // The line goes on past a complete object, so the rest is counted for the message: 5 values with
  // dimension 3 give 5. This also consumes the first token of the next line.
  int64_t words = dim_;
  std::string_view tok;
  while (in_.next(tok) && !in_.starts_line()) ++words;
  fault_ = "line " + std::to_string(first_line_) + " of " + what + " holds " +
           std::to_string(words) + " values, not " + std::to_string(dim_) +
           " (object " + std::to_string(i) + " ends inside it)";
  return true;
}

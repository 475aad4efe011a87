/*
 * Parses decimal integers one character at a time and pushes back the first character that does
 * not belong.
 */
#include "forest/text_ints.h"

#include <cctype>

bool read_int32(FILE* fp, int32_t* v) {
  int c;
  do c = getc(fp);
  while (c != EOF && isspace(c));
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = getc(fp);
  int64_t m = 0;
  bool digits = false;
  bool too_large = false;
  for (; c >= '0' && c <= '9'; c = getc(fp)) {
    digits = true;
    m = m * 10 + (c - '0');
    // Holding m at 2147483648 stops long digit runs from overflowing int64, yet still lets
    // -2147483648 through.
    if (m > int64_t{INT32_MAX} + 1) {
      too_large = true;
      m = int64_t{INT32_MAX} + 1;
    }
  }
  if (c != EOF) ungetc(c, fp);
  const int64_t value = negative ? -m : m;
  if (!digits || too_large || value > INT32_MAX || value < INT32_MIN)
    return false;
  *v = static_cast<int32_t>(value);
  return true;
}

bool skip_space_to_end(FILE* fp) {
  int c;
  do c = getc(fp);
  while (c != EOF && isspace(c));
  if (c == EOF) return true;
  ungetc(c, fp);
  return false;
}

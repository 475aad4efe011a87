#include "sort/ext_sort.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "storage/platform.h"
#include "storage/utils.h"

namespace {

// True when both paths name one existing file (same device and inode),
// whatever their text.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A run file is opened for writing only when that cannot erase the
// source, which may carry a run file's name in the destination's folder.
FILE* create_run_file(const ExtSort& s, const std::string& name) {
  if (same_file(name, s.source)) {
    error("extsort - run file " + name + " is the source file\n", true);
  }
  return fopen(name.c_str(), "w");
}

// A run whose bytes did not all reach the disk would lose records.
void close_run_file(FILE* f, const std::string& name) {
  bool failed = ferror(f) != 0;
  if (fclose(f) != 0) failed = true;
  if (failed) error("extsort - failed to write " + name + "\n", true);
}

}  // namespace

void ExtSort::init(int32_t new_slots, const std::string& new_source,
                   const std::string& new_destination) {
  if (new_slots < 2) error("at least 2 memory slots for external sort\n", true);
  slots = new_slots;
  source = new_source;
  destination = new_destination;
  run_prefix = get_path(destination);
}

std::string ExtSort::run_file_name(int32_t pass, int32_t run) {
  return run_prefix + itoa_text(pass) + "-" + itoa_text(run) + ".es";
}

int32_t ExtSort::esort() {
  if (compare_func == nullptr) error("extsort::esort - compare_func not set\n", true);
  FILE* src = fopen(source.c_str(), "r");
  if (src == nullptr) error("wrong source or destination path\n", true);
  // Opening the destination for writing would erase a source that it is.
  if (same_file(source, destination)) {
    error("extsort::esort - destination is the source file\n", true);
  }
  FILE* dst = fopen(destination.c_str(), "w");
  if (dst == nullptr) error("wrong source or destination path\n", true);
  fclose(src);
  fclose(dst);
  std::remove(destination.c_str());

  int32_t pass = 0;
  int32_t runs = make_runs();
  if (runs == 0) {
    FILE* empty = fopen(destination.c_str(), "w");
    if (empty == nullptr) error("wrong source or destination path\n", true);
    close_run_file(empty, destination);
    return 0;
  }
  while (runs > 1) {
    runs = merge_runs(pass, runs);
    pass++;
  }
  return std::rename(run_file_name(pass, 1).c_str(), destination.c_str());
}

int32_t ExtSort::make_runs() {
  FILE* src = fopen(source.c_str(), "r");
  if (src == nullptr) error("wrong source or destination path\n", true);
  std::vector<void*> recs(slots);
  for (void*& r : recs) r = new_record();

  int32_t count = 0;
  int32_t runs = 0;
  bool more = feof(src) == 0;
  while (more) {
    // Only a record that was read is counted: the read that meets the end
    // of the source may find none.
    if (read_record(src, recs[count])) {
      count++;
    } else {
      more = false;
    }
    if (feof(src)) more = false;
    if (count > 0 && (count == slots || !more)) {
      qsort(recs.data(), count, sizeof(void*), compare_func);
      std::string name = run_file_name(0, runs + 1);
      FILE* out = create_run_file(*this, name);
      if (out == nullptr) error("failed to create " + name + "\n", true);
      for (int32_t i = 0; i < count; i++) write_record(out, recs[i]);
      close_run_file(out, name);
      runs++;
      count = 0;
    }
  }
  for (void*& r : recs) destroy_record(&r);
  fclose(src);
  return runs;
}

int32_t ExtSort::merge_runs(int32_t pass, int32_t runs) {
  std::vector<FILE*> in(slots, nullptr);
  std::vector<void*> recs(slots);
  for (void*& r : recs) r = new_record();

  int32_t written = 0;
  int32_t done = 0;
  while (done < runs) {
    int32_t size = std::min(slots, runs - done);
    for (int32_t pos = 0; pos < size; pos++) {
      in[pos] = fopen(run_file_name(pass, done + pos + 1).c_str(), "r");
      if (in[pos] != nullptr) continue;
      // One handle more is given back for the output; the runs left out
      // start the next group.
      printf("reached the OS' limit of the # of opened files\n");
      printf("working with fewer runs instead, i.e., %d \n", pos - 1);
      if (pos >= 1) fclose(in[pos - 1]);
      size = pos - 1;
      if (size < 2) {
        printf("now only %d active run(s). quitting...\n", size);
        error("", true);
      }
      break;
    }

    std::string name = run_file_name(pass + 1, written + 1);
    FILE* out = create_run_file(*this, name);
    if (out == nullptr) {
      printf("could not create file %s.\n", name.c_str());
      error("quitting...\n", true);
    }

    ExtSortBinHeap heap(compare_func);
    int32_t active = 0;
    for (int32_t pos = 0; pos < size; pos++) {
      if (!read_record(in[pos], recs[pos])) {
        fclose(in[pos]);
        continue;
      }
      BinHeapEntry* e = new BinHeapEntry();
      e->data = new MergeCursor{pos, &recs[pos]};
      heap.insert(e);
      active++;
    }
    while (active > 0) {
      BinHeapEntry* e = heap.remove();
      MergeCursor* c = static_cast<MergeCursor*>(e->data);
      write_record(out, *c->rec);
      if (read_record(in[c->run], *c->rec)) {
        heap.insert(e);
      } else {
        fclose(in[c->run]);
        delete c;
        e->data = nullptr;
        delete e;
        active--;
      }
    }
    if (heap.root != nullptr) error("extsort::merge_runs - heap not empty\n", true);
    close_run_file(out, name);
    written++;
    done += size;
  }

  for (void*& r : recs) destroy_record(&r);
  for (int32_t run = 1; run <= runs; run++) {
    std::remove(run_file_name(pass, run).c_str());
  }
  return written;
}

int32_t ExtSortBinHeap::compare(const void* a, const void* b) {
  return compare_func(static_cast<const MergeCursor*>(a)->rec,
                      static_cast<const MergeCursor*>(b)->rec);
}

// ---------------------------------------------------------------------------
// ExtSortVector: reads what "%lf" reads and writes what "%d" writes, by hand.

namespace {

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_xdigit(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Follows the text of one number as the formatted input of "%lf" does:
// it takes characters while they can still begin a number (decimal or
// hexadecimal, inf, infinity, nan, nan(...)) and then the text must be a
// whole number.
class NumberText {
 public:
  // Takes `c` when the text with it can still begin a number.
  bool feed(int c) {
    switch (state_) {
      case kStart:
        if (c == '+' || c == '-') return go(kSign);
        [[fallthrough]];
      case kSign:
        if (is_digit(c)) {
          int_digits_ = 1;
          leading_zero_ = c == '0';
          return go(kInt);
        }
        if (c == '.') return go(kDot);
        if (lower(c) == 'i') return word("infinity");
        if (lower(c) == 'n') return word("nan");
        return false;
      case kInt:
        if (is_digit(c)) {
          int_digits_++;
          return true;
        }
        if (c == '.') return go(kFrac);
        if (c == 'e' || c == 'E') return go(kExp);
        if ((c == 'x' || c == 'X') && int_digits_ == 1 && leading_zero_) return go(kHex);
        return false;
      case kDot:
        return is_digit(c) && go(kFrac);
      case kFrac:
        if (is_digit(c)) return true;
        return (c == 'e' || c == 'E') && go(kExp);
      case kExp:
        if (c == '+' || c == '-') return go(kExpSign);
        [[fallthrough]];
      case kExpSign:
        return is_digit(c) && go(kExpDigits);
      case kExpDigits:
        return is_digit(c);
      case kHex:
        if (is_xdigit(c)) return go(kHexInt);
        return c == '.' && go(kHexDot);
      case kHexInt:
        if (is_xdigit(c)) return true;
        if (c == '.') return go(kHexFrac);
        return (c == 'p' || c == 'P') && go(kHexExp);
      case kHexDot:
        return is_xdigit(c) && go(kHexFrac);
      case kHexFrac:
        if (is_xdigit(c)) return true;
        return (c == 'p' || c == 'P') && go(kHexExp);
      case kHexExp:
        if (c == '+' || c == '-') return go(kHexExpSign);
        [[fallthrough]];
      case kHexExpSign:
        return is_digit(c) && go(kExpDigits);
      case kWord:
        if (word_[pos_] != '\0' && lower(c) == word_[pos_]) {
          pos_++;
          return true;
        }
        return word_[1] == 'a' && pos_ == 3 && c == '(' && go(kNanSeq);
      case kNanSeq:
        if (c == ')') return go(kNanEnd);
        return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_';
      case kNanEnd:
        return false;
    }
    return false;
  }

  // The text taken so far is a whole number.
  bool complete() const {
    switch (state_) {
      case kInt:
      case kFrac:
      case kExpDigits:
      case kHexInt:
      case kHexFrac:
      case kNanEnd:
        return true;
      case kWord:
        return pos_ == 3 || pos_ == 8;
      default:
        return false;
    }
  }

 private:
  enum State {
    kStart, kSign, kInt, kDot, kFrac, kExp, kExpSign, kExpDigits,
    kHex, kHexInt, kHexDot, kHexFrac, kHexExp, kHexExpSign,
    kWord, kNanSeq, kNanEnd,
  };
  bool go(State s) {
    state_ = s;
    return true;
  }
  bool word(const char* w) {
    word_ = w;
    pos_ = 1;
    return go(kWord);
  }

  State state_ = kStart;
  int int_digits_ = 0;
  bool leading_zero_ = false;
  const char* word_ = "";
  int pos_ = 0;
};

enum class Scan { kNumber, kEnd, kBad };

// Reads one value as fscanf(f, " %lf") would: white space skipped, the
// longest text that can begin a number taken, the character after it
// pushed back; kEnd when the file ends first, kBad when the text is not a
// whole number.
Scan scan_double(FILE* f, double* out) {
  int c = getc_unlocked(f);
  while (is_space(c)) c = getc_unlocked(f);
  if (c == EOF) return Scan::kEnd;

  // Plain integers of up to 19 digits, the common case, convert exactly
  // through uint64_t with the same rounding as the library's conversion.
  char head[20];
  int taken = 0;
  bool negative = c == '-';
  if (c == '+' || c == '-') {
    head[taken++] = static_cast<char>(c);
    c = getc_unlocked(f);
  }
  uint64_t v = 0;
  int digits = 0;
  while (digits < 19 && is_digit(c)) {
    head[taken++] = static_cast<char>(c);
    v = v * 10 + static_cast<uint64_t>(c - '0');
    digits++;
    c = getc_unlocked(f);
  }
  bool hex_next = (c == 'x' || c == 'X') && digits == 1 && v == 0;
  if (digits > 0 && !is_digit(c) && c != '.' && c != 'e' && c != 'E' && !hex_next) {
    if (c != EOF) ungetc(c, f);
    double d = static_cast<double>(v);
    *out = negative ? -d : d;
    return Scan::kNumber;
  }

  std::string text(head, taken);
  NumberText num;
  for (char t : text) num.feed(t);
  while (c != EOF && num.feed(c)) {
    text += static_cast<char>(c);
    c = getc_unlocked(f);
  }
  if (c != EOF) ungetc(c, f);
  if (!num.complete()) return Scan::kBad;
  *out = strtod(text.c_str(), nullptr);
  return Scan::kNumber;
}

}  // namespace

void* ExtSortVector::new_record() {
  if (dim < 1) error("ExtSortVector::new_record - dim must be at least 1\n", true);
  return new double[dim];
}

void ExtSortVector::destroy_record(void** rec) {
  delete[] static_cast<double*>(*rec);
  *rec = nullptr;
}

bool ExtSortVector::read_record(FILE* f, void* rec) {
  if (feof(f)) return false;
  double* r = static_cast<double*>(rec);
  for (int32_t i = 0; i < dim; i++) {
    Scan s = scan_double(f, &r[i]);
    if (s == Scan::kNumber) continue;
    if (s == Scan::kEnd && i == 0) return false;
    if (s == Scan::kEnd) {
      error("ExtSortVector::read_record - record ends after " + itoa_text(i) +
                " of " + itoa_text(dim) + " values\n",
            true);
    }
    error("ExtSortVector::read_record - value " + itoa_text(i + 1) +
              " of a record is not a number\n",
          true);
  }
  // The white space that ends the line; at the end of the file this sets
  // the end-of-file indicator.
  int c = getc_unlocked(f);
  while (is_space(c)) c = getc_unlocked(f);
  if (c != EOF) ungetc(c, f);
  return true;
}

void ExtSortVector::write_record(FILE* f, void* rec) {
  const double* r = static_cast<const double*>(rec);
  char line[256];
  char* p = line;
  for (int32_t i = 0; i < dim; i++) {
    double v = r[i];
    if (!(v > -2147483649.0 && v < 2147483648.0)) {
      char text[64];
      snprintf(text, sizeof text, "%.17g", v);
      error(std::string("ExtSortVector::write_record - value ") + text +
                " does not fit an int32\n",
            true);
    }
    // A value takes at most 12 characters with its separator.
    if (p - line > static_cast<long>(sizeof line) - 13) {
      fwrite(line, 1, static_cast<size_t>(p - line), f);
      p = line;
    }
    int64_t x = static_cast<int32_t>(v);
    if (i > 0) *p++ = ' ';
    if (x < 0) {
      *p++ = '-';
      x = -x;
    }
    char digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + x % 10);
      x /= 10;
    } while (x > 0);
    while (n > 0) *p++ = digits[--n];
  }
  *p++ = '\n';
  fwrite(line, 1, static_cast<size_t>(p - line), f);
}

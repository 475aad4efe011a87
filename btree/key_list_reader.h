// Reader of the sorted key list "bulkload.txt": white-space separated
// decimal values, read with the results of stream extraction (>>) into
// int32 and uint32, only faster.
#ifndef BTREE_KEY_LIST_READER_H_
#define BTREE_KEY_LIST_READER_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A value is optional white space, an optional '+' or '-' and decimal
// digits, ended by the first other character. A value that cannot be read
// (end of input, no digits) fails the reader for good, as a failed
// extraction fails a stream: every later read fails too.
class KeyListReader {
 public:
  enum class Word { kOk, kFailed, kOutOfRange };

  // Opens `path`; a file that cannot be opened reads as empty.
  explicit KeyListReader(const std::string& path);
  ~KeyListReader();
  KeyListReader(const KeyListReader&) = delete;
  KeyListReader& operator=(const KeyListReader&) = delete;

  // A signed 32-bit value into *v. False when none can be read, including a
  // value outside the int32 range (the reader then fails).
  bool read_int(int32_t* v);
  // An unsigned 32-bit word into *v. kFailed (with *v = 0) when none can be
  // read; kOutOfRange for a number below 0 or above 2^32 - 1, which stream
  // extraction would wrap or saturate.
  Word read_word(uint32_t* v);

 private:
  // Reads a sign and digits: false when there are no digits. *magnitude
  // saturates above 2^32.
  bool read_number(bool* negative, uint64_t* magnitude);
  // Refills the buffer; false at the end of the input.
  bool refill();
  int peek() { return (pos_ < end_ || refill()) ? static_cast<unsigned char>(*pos_) : -1; }

  FILE* fp_;
  std::vector<char> buf_;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  bool failed_ = false;
};

#endif  // BTREE_KEY_LIST_READER_H_

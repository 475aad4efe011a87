// Reader of the sorted key list "bulkload.txt": white-space separated
// decimal values, read by the stream-extraction rule of the text scanners
// (ExtractionScanner of storage/text_scan.h).
#ifndef BTREE_KEY_LIST_READER_H_
#define BTREE_KEY_LIST_READER_H_

#include "storage/text_scan.h"

class KeyListReader : public ExtractionScanner {
 public:
  using ExtractionScanner::ExtractionScanner;
};

#endif  // BTREE_KEY_LIST_READER_H_

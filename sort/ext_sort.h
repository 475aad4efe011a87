// External merge sort of text files of records, with the record format
// left to a derived class.
#ifndef SORT_EXT_SORT_H_
#define SORT_EXT_SORT_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "sort/bin_heap.h"

// Order of two records in the convention of qsort: `a` and `b` point at
// record pointers; exactly -1, 0 or 1 as a is less than, equal to or
// greater than b (the merge heap acts only on 1 and -1).
using ExtSortCompare = int32_t (*)(const void* a, const void* b);

// Sorts `source` into `destination` through run files in the
// destination's directory: pass 0 cuts the source into sorted runs of at
// most `slots` records, each later pass merges up to `slots` runs at a
// time, until one run is left, which is renamed to the destination.
//
// Run file of pass p, run r (r from 1): run_prefix + "<p>-<r>.es". Every
// run holds at least one record; the run files are gone when esort
// returns, and when a failure ends the program during a sort. Every failure
// prints a message and ends the program with exit code 1; a read that
// fails names the file and the reason ("extsort::make_runs - could not
// read <source>: <reason>"). The sort is not stable.
class ExtSort {
 public:
  int32_t slots = 0;
  std::string source;
  std::string destination;
  std::string run_prefix;  // destination's text up to its last '/'
  ExtSortCompare compare_func = nullptr;  // set by the user before esort

  ExtSort() = default;
  ExtSort(const ExtSort&) = delete;
  ExtSort& operator=(const ExtSort&) = delete;
  virtual ~ExtSort() = default;

  // Releases the record `*rec` and nulls the pointer.
  virtual void destroy_record(void** rec) = 0;
  // Allocates one record.
  virtual void* new_record() = 0;
  // Reads one record into `rec`; false when the file holds no further
  // record. `f` is the sort's own stream (storage/text_stream.h): a read
  // of it that fails ends the program, so the end of the file is only
  // ever the end.
  virtual bool read_record(FILE* f, void* rec) = 0;
  // Writes the record `rec`.
  virtual void write_record(FILE* f, void* rec) = 0;

  // Runs the whole sort and returns 0; the last run is renamed to the
  // destination. A source without records gives an empty destination.
  // Fatal without compare_func, when the source cannot be opened or is not
  // a regular file ("wrong source or destination path - could not open
  // <source>: <reason>" or "... - <source> is not a regular file
  // (<kind>)"), when the destination cannot be created, when it is the
  // source file itself, and when the final rename fails ("extsort::esort -
  // could not rename <run> to <destination>: <reason>"). The source is
  // never changed.
  virtual int32_t esort();

  // Writes the runs of pass 0 and returns their number.
  virtual int32_t make_runs();

  // The name of run `run` of pass `pass`.
  virtual std::string run_file_name(int32_t pass, int32_t run);

  // Stores the settings and derives run_prefix. Fewer than 2 slots is
  // fatal.
  virtual void init(int32_t slots, const std::string& source,
                    const std::string& destination);

  // Merges the `runs` runs of pass `pass` into runs of pass + 1, removes
  // the inputs and returns the number of runs written. A group's output is
  // created before its inputs are opened; when the system refuses to open
  // more files, the inputs opened so far make the group.
  virtual int32_t merge_runs(int32_t pass, int32_t runs);
};

// The datum of the merge heap: one input of a merge group.
struct MergeCursor {
  int32_t run = 0;       // index of the input within the group
  void** rec = nullptr;  // the record pointer holding its current record
};

// Orders MergeCursors by their records with the sort's comparison.
class ExtSortBinHeap : public BinHeap {
 public:
  ExtSortCompare compare_func = nullptr;

  explicit ExtSortBinHeap(ExtSortCompare f) : compare_func(f) {}

  // compare_func of the two cursors' records.
  int32_t compare(const void* a, const void* b) override;
};

// Records are lines of `dim` decimal numbers, held as doubles and written
// back truncated to int32 ("%d", then " %d" each, then "\n").
class ExtSortVector : public ExtSort {
 public:
  int32_t dim = 0;  // set by the user before esort; at least 1

  void destroy_record(void** rec) override;
  void* new_record() override;

  // False when the end of the file is reached before a record starts.
  // A value that cannot be read as a number, or a record cut short by the
  // end of the file, is fatal.
  bool read_record(FILE* f, void* rec) override;

  // Fatal for a value whose truncation does not fit an int32.
  void write_record(FILE* f, void* rec) override;
};

#endif  // SORT_EXT_SORT_H_

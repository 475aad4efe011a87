// The one opening of a built index: tessaly's restore, the build programs'
// reopening, the query programs and the tools all open an index's files
// here, from the settings the index was made from.
#ifndef INDEX_OPEN_INDEX_H_
#define INDEX_OPEN_INDEX_H_

#include "storage/block_file.h"

class Cache;
class MetricIndex;

// What differs between the callers of open_index.
struct OpenOptions {
  // Names the opening in the message of a key size the pivots do not fit.
  const char* who = "restore_index";
  // How the tree file and the object file are opened: a query program
  // only reads them.
  FileAccess access = FileAccess::kReadWrite;
  // Prints each pivot id and a line end as the table is read (tessaly).
  bool echo_pivot_ids = false;
  // Opens the object file as well (a build program's reopening does not).
  bool object_file = true;
  // A query program's opening: every file opened under a shared lock of
  // the index folder (see FolderLock), released on return, and the pivot
  // table checked against the tree (MetricIndex::check_pivot_table).
  bool query_program = false;
};

// Opens the files of `index`, a new index made from its settings
// (MetricIndex(const IndexSettings&)), through `cache` (the caller's,
// living as long as the index; null: none): the tree file
// settings().index_name() + ".b", with its root not loaded, then the pivot
// table of settings().pivot_table_folder() in the settings' layout (a bare
// table times table_scale), then the object file. The tree is never
// closed here: close it before the index goes.
// Fatal (a message, exit code 1): the failures of the tree, pivot-table and
// object-file readers; a key size in the tree header above the pivots read
// ("<who> - key size %d of the tree file is not between 1 and the %d
// pivots"); for a query program, a table that does not belong to the tree.
void open_index(MetricIndex& index, Cache* cache, const OpenOptions& how);

#endif  // INDEX_OPEN_INDEX_H_

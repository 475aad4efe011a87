#include "sort/ext_sort.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "storage/fatal.h"
#include "storage/platform.h"
#include "storage/text_scan.h"
#include "storage/text_stream.h"
#include "storage/utils.h"

namespace {

// True when both paths name one existing file (same device and inode),
// whatever their text.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The run files that exist now, of every sort under way. A failure ends
// the program through exit(), which removes them: a sort that ends on an
// error leaves none behind in the destination's folder.
std::set<std::string>& live_runs() {
  static std::set<std::string> names;
  return names;
}

void remove_live_runs() {
  for (const std::string& name : live_runs()) std::remove(name.c_str());
  live_runs().clear();
}

void remove_run(const std::string& name) {
  std::remove(name.c_str());
  live_runs().erase(name);
}

// A run file is opened for writing only when that cannot erase the
// source, which may carry a run file's name in the destination's folder.
// 0, or the errno of the failed open.
int create_run_file(const ExtSort& s, const std::string& name,
                    TextOutput* out) {
  if (same_file(name, s.source))
    fatal("extsort - run file %s is the source file\n", name.c_str());
  // The list is made before the handler is registered, so that it is
  // destroyed only after the handler ran.
  static const bool registered = (live_runs(), atexit(remove_live_runs) == 0);
  (void)registered;
  const int err = out->create(name);
  if (err == 0) live_runs().insert(name);
  return err;
}

// A run whose bytes did not all reach the disk would lose records.
void close_run_file(TextOutput* out, const std::string& name) {
  const int err = out->finish();
  if (err != 0) fatal_errno(err, "extsort - failed to write %s", name.c_str());
}

// Opens the sort's source as a regular file (a named pipe would be read
// once by the first open and found empty by the next), or ends the program
// naming it and the reason.
void open_source(const ExtSort& s, const char* who, TextStream* in) {
  if (!in->open(s.source, who))
    fatal("wrong source or destination path - %s\n",
          open_fault_text(s.source, in->opened()).c_str());
}

}  // namespace

void ExtSort::init(int32_t new_slots, const std::string& new_source,
                   const std::string& new_destination) {
  if (new_slots < 2) fatal("at least 2 memory slots for external sort\n");
  slots = new_slots;
  source = new_source;
  destination = new_destination;
  run_prefix = get_path(destination);
}

std::string ExtSort::run_file_name(int32_t pass, int32_t run) {
  return run_prefix + itoa_text(pass) + "-" + itoa_text(run) + ".es";
}

int32_t ExtSort::esort() {
  if (compare_func == nullptr) fatal("extsort::esort - compare_func not set\n");
  {
    TextStream src;
    open_source(*this, "extsort::esort", &src);
  }
  // Opening the destination for writing would erase a source that it is.
  if (same_file(source, destination))
    fatal("extsort::esort - destination is the source file\n");
  {
    TextOutput dst;
    const int err = dst.create(destination);
    if (err != 0)
      fatal_errno(err, "wrong source or destination path - could not create %s",
                  destination.c_str());
  }
  std::remove(destination.c_str());

  int32_t pass = 0;
  int32_t runs = make_runs();
  if (runs == 0) {
    TextOutput empty;
    const int err = empty.create(destination);
    if (err != 0)
      fatal_errno(err, "wrong source or destination path - could not create %s",
                  destination.c_str());
    close_run_file(&empty, destination);
    return 0;
  }
  while (runs > 1) {
    runs = merge_runs(pass, runs);
    pass++;
  }
  const std::string last = run_file_name(pass, 1);
  if (std::rename(last.c_str(), destination.c_str()) != 0)
    fatal_errno(errno, "extsort::esort - could not rename %s to %s",
                last.c_str(), destination.c_str());
  live_runs().erase(last);
  return 0;
}

int32_t ExtSort::make_runs() {
  TextStream in;
  open_source(*this, "extsort::make_runs", &in);
  FILE* src = in.file();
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
      TextOutput out;
      const int err = create_run_file(*this, name, &out);
      if (err != 0) fatal_errno(err, "failed to create %s", name.c_str());
      for (int32_t i = 0; i < count; i++) write_record(out.file(), recs[i]);
      close_run_file(&out, name);
      runs++;
      count = 0;
    }
  }
  for (void*& r : recs) destroy_record(&r);
  return runs;
}

int32_t ExtSort::merge_runs(int32_t pass, int32_t runs) {
  std::unique_ptr<TextStream[]> in(new TextStream[slots]);
  std::vector<void*> recs(slots);
  for (void*& r : recs) r = new_record();

  int32_t written = 0;
  int32_t done = 0;
  while (done < runs) {
    // The output is created first, so that a group which takes every free
    // descriptor for its inputs still has one for its output.
    std::string name = run_file_name(pass + 1, written + 1);
    TextOutput out;
    const int err = create_run_file(*this, name, &out);
    if (err != 0) {
      fatal("could not create file %s: %s.\nquitting...\n", name.c_str(),
            strerror(err));
    }

    int32_t size = std::min(slots, runs - done);
    for (int32_t pos = 0; pos < size; pos++) {
      if (in[pos].open(run_file_name(pass, done + pos + 1),
                       "extsort::merge_runs"))
        continue;
      // The runs left out start the next group.
      printf("reached the OS' limit of the # of opened files\n");
      printf("working with fewer runs instead, i.e., %d \n", pos);
      size = pos;
      if (size < 2) fatal("now only %d active run(s). quitting...\n", size);
      break;
    }

    ExtSortBinHeap heap(compare_func);
    int32_t active = 0;
    for (int32_t pos = 0; pos < size; pos++) {
      if (!read_record(in[pos].file(), recs[pos])) {
        in[pos].close();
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
      write_record(out.file(), *c->rec);
      if (read_record(in[c->run].file(), *c->rec)) {
        heap.insert(e);
      } else {
        in[c->run].close();
        delete c;
        e->data = nullptr;
        delete e;
        active--;
      }
    }
    if (heap.root != nullptr) fatal("extsort::merge_runs - heap not empty\n");
    close_run_file(&out, name);
    written++;
    done += size;
  }

  for (void*& r : recs) destroy_record(&r);
  for (int32_t run = 1; run <= runs; run++) remove_run(run_file_name(pass, run));
  return written;
}

int32_t ExtSortBinHeap::compare(const void* a, const void* b) {
  return compare_func(static_cast<const MergeCursor*>(a)->rec,
                      static_cast<const MergeCursor*>(b)->rec);
}

// ---------------------------------------------------------------------------
// ExtSortVector: reads by the " %lf" rule of the text scanners and writes
// what "%d" writes, by hand.

void* ExtSortVector::new_record() {
  if (dim < 1) fatal("ExtSortVector::new_record - dim must be at least 1\n");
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
    ScanLf s = scan_percent_lf(f, &r[i]);
    if (s == ScanLf::kNumber) continue;
    if (s == ScanLf::kEnd && i == 0) return false;
    if (s == ScanLf::kEnd)
      fatal("ExtSortVector::read_record - record ends after %d of %d values\n",
            i, dim);
    fatal("ExtSortVector::read_record - value %d of a record is not a number\n",
          i + 1);
  }
  // The white space that ends the line; at the end of the file this sets
  // the end-of-file indicator.
  skip_white_space(f);
  return true;
}

void ExtSortVector::write_record(FILE* f, void* rec) {
  const double* r = static_cast<const double*>(rec);
  char line[256];
  char* p = line;
  for (int32_t i = 0; i < dim; i++) {
    double v = r[i];
    if (!(v > -2147483649.0 && v < 2147483648.0))
      fatal("ExtSortVector::write_record - value %.17g does not fit an int32\n",
            v);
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

// Numbered, repeatable mutations of small valid inputs for every reader: each damaged
// input must end with exit code 0 and a sound result, or with exit code 1
// and a message, within a time limit. Each run is a child process (fork),
// so that the fatal paths can end it.
//
// Settings (environment):
//   TESSALY_FUZZ_START   first run number (13); run i is number start + i
//   TESSALY_FUZZ_RUNS    runs per reader (300)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "btree/b_tree.h"
#include "driver/build.h"
#include "driver/data_reader.h"
#include "gtest/gtest.h"
#include "index/metric_index.h"
#include "object/raf.h"
#include "programs/query_index.h"
#include "sort/ext_sort.h"
#include "storage/cache.h"
#include "storage/utils.h"
#include "tests/driver/driver_test_util.h"
#include "tests/driver/tree_walk.h"
#include "tests/files.h"
#include "tests/search_access.h"

// A sanitizer report must not pass for the exit code 1 of a message.
extern "C" const char* __asan_default_options() {
  // Exit code 66 has to equal kSanitizer, or run_child would file a report under a bare exit code.
  // Leak detection is off, so memory still held when a child ends doesn't change its exit code.
  // The 2048 MB cap on one allocation stands in for the address space limit that run_child sets
  // only in builds without this sanitizer.
  return "exitcode=66:detect_leaks=0:allocator_may_return_null=1:"
         "max_allocation_size_mb=2048";
}
extern "C" const char* __ubsan_default_options() {
  // The same exit code puts both sanitizers under one category in run_child, which tells their
  // texts apart by "ERROR: " and "runtime error".
  return "exitcode=66:print_stacktrace=1";
}

namespace {

// Together with 0 (sound) and 1 (refused with a message) these are the exit codes run_child knows
// by name. A new code must differ from all four, or two outcomes would be judged alike.
constexpr int kUnsound = 3;
constexpr int kSanitizer = 66;

// Only an unset variable gives the fallback. A set one goes through atoi, so an empty or
// non-numeric value gives 0, which for the number of runs means that only the valid input is
// tried.
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v == nullptr ? fallback : std::atoi(v);
}

// ---------------------------------------------------------------------------
// Mutations.

// Values that header fields and counts are set to.
const int64_t kSpecial[] = {0, -1, 1, 2, 3, 0x7fffffff, -0x7fffffffll - 1,
                            1000000, 65535, 256};

// Tokens that replace a number of a text file.
const char* const kBadTokens[] = {
    "nan", "-nan", "inf", "-inf", "infinity", "1e999", "-1e999", "1.5e999",
    "3e38", "-3e38", "3.4e38", "1e38", "0x1p128", "0x1p-149", "1e-999",
    "1e-45", "", "-", "+", "--1", "1e", "1e+", ".", "0x", "1.0.0", "1,5",
    "99999", "99999999999999999999", "2147483647", "2147483648",
    "-2147483649", "4294967295", "4294967296", "-1", "0", "00000000001",
    "1e10", "-0", "12abc", "\xc2\xa0", "\x01", "\x7f"};

// `what` gathers one note per change in the order applied, for example "flip@12 truncate@40 ", so
// a failure can be understood without the damaged file.
struct Mutation {
  std::string bytes;
  std::string what;  // for the failure message
};

// Mutates `valid`. Block files (`block` > 0) also get header fields, whole
// blocks and records of their own layout hit.
class Mutator {
 public:
  // The start number, the block length and the valid bytes determine the mutation within one
  // build, which is what makes a run repeatable by its number.
  Mutator(uint64_t start, int32_t block) : rng_(start), block_(block) {}

  // Applies one step, or two in about a third of the runs, to a copy of the input. A truncation
  // can leave nothing, and the steps need at least one byte, so the loop also ends on empty bytes.
  // A step may change nothing, as when swap_ranges meets overlapping ranges; the run then reads
  // what the other steps left.
  Mutation mutate(const std::string& valid) {
    Mutation m{valid, ""};
    // Kind 6, the header fields, exists for block files alone. Kinds 4 and 5 both lead to set_int
    // there, which doubles its share; in a text file they differ in whether the first token is
    // favoured.
    const int kinds = block_ > 0 ? 7 : 6;
    const int steps = pick(3) == 0 ? 2 : 1;
    for (int s = 0; s < steps && !m.bytes.empty(); ++s) {
      switch (pick(kinds)) {
        case 0: flip(m); break;
        case 1: truncate(m); break;
        case 2: zero_range(m); break;
        case 3: swap_ranges(m); break;
        case 4: block_ > 0 ? set_int(m) : set_token(m, true); break;
        case 5: block_ > 0 ? set_int(m) : set_token(m, false); break;
        case 6: set_header(m); break;
      }
    }
    return m;
  }

 private:
  // Gives a number in [0, n - 1], and 0 for n = 0, where the remainder would divide by zero.
  size_t pick(size_t n) { return n == 0 ? 0 : rng_() % n; }

  // Changes one to four bytes. Positions may repeat, so a later change can fall on an earlier one.
  // The bytes must not be empty.
  void flip(Mutation& m) {
    const int n = 1 + pick(4);
    for (int i = 0; i < n; ++i) {
      const size_t at = pick(m.bytes.size());
      // Inverting one bit always alters the byte, while a random byte can happen to equal the old
      // one. Single bits give near misses, such as a digit turned into another character.
      const char c = pick(2) == 0 ? static_cast<char>(pick(256))
                                  : static_cast<char>(m.bytes[at] ^ (1 << pick(8)));
      m.bytes[at] = c;
      m.what += "flip@" + std::to_string(at) + " ";
    }
  }
  void truncate(Mutation& m) {
    // The new length is below the old one, so at least one byte goes. Length 0 is possible and
    // gives the reader an empty file.
    const size_t at = pick(m.bytes.size());
    m.bytes.resize(at);
    m.what += "truncate@" + std::to_string(at) + " ";
  }
  // A range: a whole block of a block file, else a few bytes or a line.
  std::pair<size_t, size_t> range(const Mutation& m) {
    // Whole blocks are chosen by number, so they start on a block boundary: 1024 bytes in blocks
    // of 256 give four, and choice 2 is the range {512, 256}. A cut last block, as left by a
    // truncation, is never chosen as a whole.
    if (block_ > 0 && m.bytes.size() >= static_cast<size_t>(block_) &&
        pick(2) == 0) {
      const size_t blocks = m.bytes.size() / block_;
      return {pick(blocks) * block_, static_cast<size_t>(block_)};
    }
    const size_t at = pick(m.bytes.size());
    // Between 1 and 48 bytes, shortened at the end of the file. From the last byte the length is
    // 1, so callers get a non-empty range that lies inside the bytes.
    return {at, std::min<size_t>(1 + pick(48), m.bytes.size() - at)};
  }
  void zero_range(Mutation& m) {
    auto [at, n] = range(m);
    // In a text, a run of '0' can swallow white space and join two numbers into one, while a run
    // of ' ' removes numbers or splits them, so both the values and their count get damaged.
    const char fill = block_ > 0 ? '\0' : (pick(2) == 0 ? '0' : ' ');
    std::fill(m.bytes.begin() + at, m.bytes.begin() + at + n, fill);
    m.what += "zero@" + std::to_string(at) + "+" + std::to_string(n) + " ";
  }
  // Both ranges are cut to the shorter length and put in file order, which keeps each inside the
  // bytes. Ranges that overlap are left alone: with a = 10, n = 20 and b = 25, 10 + 20 is past 25,
  // so nothing changes and no note is added.
  void swap_ranges(Mutation& m) {
    auto [a, n] = range(m);
    auto [b, n2] = range(m);
    n = std::min(n, n2);
    if (a > b) std::swap(a, b);
    if (a + n > b) return;
    const bool copy = pick(2) == 0;  // a copy makes two places alike
    for (size_t i = 0; i < n; ++i) {
      if (copy) {
        m.bytes[b + i] = m.bytes[a + i];
      } else {
        std::swap(m.bytes[a + i], m.bytes[b + i]);
      }
    }
    m.what += std::string(copy ? "copy@" : "swap@") + std::to_string(a) +
              "," + std::to_string(b) + "+" + std::to_string(n) + " ";
  }
  // Each entry of kSpecial fits an int32, so the cast keeps its value.
  int32_t special() {
    return static_cast<int32_t>(kSpecial[pick(std::size(kSpecial))]);
  }
  // Writes in the byte order of the machine. memcpy is needed because `at` may be unaligned. A
  // word that would pass the end is skipped without a note, which happens once a truncation has
  // shortened the file.
  void put_int(Mutation& m, size_t at, int32_t v, const char* tag) {
    if (at + 4 > m.bytes.size()) return;
    memcpy(&m.bytes[at], &v, 4);
    m.what += std::string(tag) + "@" + std::to_string(at) + "=" +
              std::to_string(v) + " ";
  }
  // An int32 inside a data block: a node's level byte, entry count or
  // sibling, or any aligned or unaligned word (entry fields, records).
  void set_int(Mutation& m) {
    // With fewer than two blocks there is no block after the first to aim at, and pick(blocks - 1)
    // would have nothing to choose from, so the step becomes a flip.
    if (block_ == 0 || m.bytes.size() < 2 * static_cast<size_t>(block_)) {
      flip(m);
      return;
    }
    const size_t blocks = m.bytes.size() / block_;
    // Block 0 is left out, since set_header covers the start of the file. With 1024 bytes in
    // blocks of 256 the base is 256, 512 or 768.
    const size_t base = (1 + pick(blocks - 1)) * block_;
    const size_t fields[] = {1, 5, 9};
    switch (pick(3)) {
      case 0:
        m.bytes[base] = static_cast<char>(special());
        m.what += "level@" + std::to_string(base) + " ";
        break;
      case 1: put_int(m, base + fields[pick(3)], special(), "node"); break;
      default:
        // The offset stays below block_ - 4, so all four bytes lie in the chosen block: with 256
        // the highest offset is 251 and the word ends at byte 254.
        put_int(m, base + pick(block_ - 4), special(), "word");
        break;
    }
  }
  void set_header(Mutation& m) {
    // Hits one of the first four words of the file, at byte 0, 4, 8 or 12.
    put_int(m, 4 * pick(4), special(), "header");
  }
  // Replaces a token (or the first one, the count of a counted table) by
  // a bad token or a special value.
  void set_token(Mutation& m, bool first) {
    // Tokens are kept as offset and length, so one can be replaced in place and the white space
    // around it survives.
    std::vector<std::pair<size_t, size_t>> tokens;
    size_t i = 0;
    while (i < m.bytes.size()) {
      while (i < m.bytes.size() && isspace(static_cast<unsigned char>(m.bytes[i]))) ++i;
      const size_t start = i;
      while (i < m.bytes.size() && !isspace(static_cast<unsigned char>(m.bytes[i]))) ++i;
      if (i > start) tokens.push_back({start, i - start});
    }
    // Bytes of white space alone have no token to replace, so they get flips instead.
    if (tokens.empty()) return flip(m);
    // With `first` set, half of the choices go straight to token 0. The rest draw from all tokens,
    // token 0 included.
    const auto [at, n] = tokens[first && pick(2) == 0 ? 0 : pick(tokens.size())];
    // One in three replacements is a special integer, the others come from kBadTokens. The empty
    // one deletes the number, so that later numbers move up a place: "12 34 56" becomes "12  56",
    // which a reader has to notice by the count.
    const std::string by = pick(3) == 0 ? std::to_string(special())
                                        : kBadTokens[pick(std::size(kBadTokens))];
    m.bytes.replace(at, n, by);
    m.what += "token@" + std::to_string(at) + "=\"" + by + "\" ";
  }

  // The choices are drawn from this one sequence, so adding, removing or reordering a pick gives
  // existing run numbers other mutations.
  std::mt19937_64 rng_;
  const int32_t block_;
};

// ---------------------------------------------------------------------------
// Running one damaged input.

struct Verdict {
  // A refusal also counts as a pass. Look at `pass` before `category`: a run refused with a
  // message passes although a category is filled in.
  bool pass = false;
  bool refused = false;  // ended with a message
  std::string category;  // of a failure
  std::string detail;
};

// Why the child found its result unsound; written to standard error.
[[noreturn]] void unsound(const std::string& why) {
  // _exit leaves at once, without unwinding, so no handler around the body can turn this result
  // into another exit code.
  fprintf(stderr, "unsound: %s\n", why.c_str());
  fflush(stderr);
  _exit(kUnsound);
}

// guarded_main is given a plain function with the signature of main, so the closure to run reaches
// child_main through this variable. run_child sets it after the fork, in the child's copy alone.
std::function<void()> g_body;
int child_main(int, char**) {
  g_body();
  // The child leaves through _exit, which does not flush stdio buffers. Without these flushes,
  // text still buffered would be missing from child.out.
  fflush(stdout);
  std::cout.flush();
  return 0;
}

// Runs `body` in a child process with its standard output and error in
// files of `dir`, and judges how it ended.
Verdict run_child(const std::string& dir, const std::function<void()>& body,
                  double limit_seconds) {
  // The names are appended directly, so `dir` must end with a separator.
  const std::string out = dir + "child.out", err = dir + "child.err";
  // Text still buffered at the fork would exist in both processes. The child would write its copy
  // into child.out, and an exit with code 1 could then seem to have a message it never gave.
  fflush(stdout);
  std::cout.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    // O_TRUNC drops the text of the run before, so what is read back below belongs to this child.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
#if !defined(__SANITIZE_ADDRESS__)
    // A damaged count that asks for a huge allocation fails in the child at 2 GiB instead of using
    // up the machine. AddressSanitizer reserves far more address space than this for its shadow
    // memory and could not start under the limit.
    struct rlimit lim = {2ull << 30, 2ull << 30};
    setrlimit(RLIMIT_AS, &lim);
#endif
    g_body = body;
    char name[] = "mutation";
    char* argv[] = {name, nullptr};
    // Leaves the copied process here, so the child doesn't return into the test framework or run
    // the exit handlers of the parent.
    _exit(guarded_main("mutation", 1, argv, child_main));
  }
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  bool timed_out = false;
  // WNOHANG makes waitpid return 0 while the child is still running, so the loop can watch the
  // clock between polls.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count() > limit_seconds) {
      kill(pid, SIGKILL);
      // After the kill a blocking wait collects the child. It must not stay behind as a zombie,
      // nor go on writing in `dir` while the next run uses it.
      waitpid(pid, &status, 0);
      timed_out = true;
      break;
    }
    // The pause is short because it adds to each run, and one reader alone has 300 of them by
    // default.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const std::string said = read_file(out), errors = read_file(err);
  Verdict v;
  auto tail = [](const std::string& s) {
    return s.size() <= 600 ? s : s.substr(s.size() - 600);
  };
  // This comes before the signal test, because a child killed for its time has ended by SIGKILL
  // and would be reported as "signal 9".
  if (timed_out) {
    v.category = "timeout";
  } else if (WIFSIGNALED(status)) {
    v.category = "signal " + std::to_string(WTERMSIG(status));
    v.detail = tail(errors);
  } else if (WEXITSTATUS(status) == 0) {
    v.pass = true;
  } else if (WEXITSTATUS(status) == 1) {
    // The message is looked for on standard output; text on standard error alone does not make a
    // refusal. The category is set in either case and matters only when nothing was said.
    v.pass = v.refused = !said.empty();
    v.category = "exit 1 without a message";
  } else if (WEXITSTATUS(status) == kUnsound) {
    v.category = "unsound";
    v.detail = tail(errors);
  } else if (WEXITSTATUS(status) == kSanitizer) {
    v.category = "sanitizer report";
    // Starts the detail at the report itself and skips program output before it. If neither text
    // is found, the detail starts at the beginning of standard error.
    size_t at = errors.find("ERROR: ");
    if (at == std::string::npos) at = errors.find("runtime error");
    v.detail = errors.substr(at == std::string::npos ? 0 : at, 400);
  } else {
    v.category = "exit code " + std::to_string(WEXITSTATUS(status));
    v.detail = tail(said + errors);
  }
  return v;
}

// ---------------------------------------------------------------------------
// Oracles: what a sound reader gives for a text.

std::vector<std::string> tokens_of(const std::string& text) {
  // Splits at the six white space characters of the C locale. Runs of them give no empty tokens,
  // and other bytes, such as 0x01 or 0xa0, stay part of a token.
  std::vector<std::string> t;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
        c == '\f') {
      if (!cur.empty()) t.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) t.push_back(cur);
  return t;
}

// The finite float of a whole token, times `scale` (a float product), or
// false.
bool finite_value(const std::string& tok, float scale, float* v) {
  // strtof would skip leading white space, and a token is to be a number from its first byte on.
  if (tok.empty() || isspace(static_cast<unsigned char>(tok[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const float f = strtof(tok.c_str(), &end);
  // The whole token must be used up: "12abc" stops after "12" and is no number here, while the
  // hexadecimal "0x1p-149" is one.
  if (end != tok.c_str() + tok.size()) return false;
  const float s = f * scale;
  // Both the value and the product are tested: "1e38" is finite at scale 1, but at scale 1000 it
  // passes the float range and is refused. An overflow such as "1e999" arrives as infinity and
  // fails too, while "1e-999" underflows to a tiny value or 0 and is accepted.
  if (!std::isfinite(f) || !std::isfinite(s)) return false;
  *v = s;
  return true;
}

// Accepts a decimal int32 that fills the token, with an optional sign and leading zeros.
// "2147483648" fails the range test, and "99999999999999999999" already sets errno in strtoll. *v
// is written on success alone.
bool whole_int(const std::string& tok, int32_t* v) {
  if (tok.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long x = strtoll(tok.c_str(), &end, 10);
  if (end != tok.c_str() + tok.size() || errno != 0 || isspace(static_cast<unsigned char>(tok[0])))
    return false;
  if (x < INT32_MIN || x > INT32_MAX) return false;
  *v = static_cast<int32_t>(x);
  return true;
}

// The first `count` values of `text` as a sound reader gives them, or
// false when the text cannot give them.
bool oracle_values(const std::string& text, size_t count, float scale,
                   std::vector<float>* values) {
  // Tokens after the first `count` are ignored, so a text with extra values still counts as
  // readable. On false, `values` may be partly filled.
  const std::vector<std::string> t = tokens_of(text);
  if (t.size() < count) return false;
  values->resize(count);
  for (size_t i = 0; i < count; ++i)
    if (!finite_value(t[i], scale, &(*values)[i])) return false;
  return true;
}

// The length of `got` sets how many values the text must hold, so a caller has to check that
// length itself if a short result is an error. The comparison is exact because the oracle forms
// each value as one float product, and it is written so that a NaN counts as different.
void expect_values(const std::vector<float>& got, const std::string& text,
                   float scale) {
  std::vector<float> want;
  if (!oracle_values(text, got.size(), scale, &want))
    unsound("a text that holds no sound values was read");
  for (size_t i = 0; i < got.size(); ++i)
    if (!(got[i] == want[i]) || !std::isfinite(got[i]))
      unsound("value " + std::to_string(i) + " read as " +
              std::to_string(got[i]) + ", the text says " +
              std::to_string(want[i]));
}

// ---------------------------------------------------------------------------
// The valid inputs: one small index with its data, pivot tables, key list
// and a sort input.

constexpr int32_t kN = 300;
constexpr int32_t kDim = 4;
// The cache, the reader table and the loaded tree all take this length, and Mutator relies on it
// to find block boundaries in the valid files.
constexpr int32_t kBlock = 256;
constexpr int32_t kQueries = 4;
// Must not exceed kN, since the k-th distance is read from the sorted distances to all objects.
constexpr uint32_t kK = 5;
constexpr int32_t kBarePivots = 3;
constexpr int32_t kSortDim = 3;

struct Fixture {
  DriverConfig cfg;
  std::string folder;  // of the valid files
  std::map<std::string, std::string> files;
  int32_t num_piv = 0, keysize = 0;
  std::vector<Object> objects;  // the data, as the build read it
  std::vector<Object> queries;
  // Computed from a scan over all objects and not by the index, so it can serve to judge the
  // searches.
  std::vector<double> kth;  // true k-th distance of each query
};

const Fixture& fixture() {
  // Built on the first call and kept until the process ends. The test calls it before its first
  // fork, so the children inherit the finished fixture; a first call inside a child would build
  // the index again in each run.
  static Fixture* f = [] {
    auto* f = new Fixture;
    f->folder = fresh_folder("mutation");
    f->cfg = small_config(f->folder, kN, kDim, kBlock);
    write_colour_data(f->cfg.data_path, kN, kDim, 5);
    // Holds back what the build prints; the captured text is dropped once the index has been built
    // and restored.
    testing::internal::CaptureStdout();
    {
      BuildOutcome built = build_index(f->cfg, 4);
      RestoredIndex r = restore_index(f->cfg, 8, 4);
      f->num_piv = r.index->num_piv;
      f->keysize = r.index->tree->keysize;
      // The tree is closed and both index objects are gone before the files are read into `files`,
      // so the bytes kept as valid are those of a finished index.
      r.index->tree->close();
    }
    testing::internal::GetCapturedStdout();
    for (const char* n :
         {"ptable.txt", "bulkload.txt", "nasa.b", "nasa.raf", "data.txt"})
      f->files[n] = read_file(f->folder + n);
    const std::string table = f->files["ptable.txt"];
    // A bare table: the counted one without its count line, in data units
    // times 1000 when read.
    std::vector<std::string> t = tokens_of(table.substr(table.find('\n') + 1));
    std::string bare;
    // The bare pivots all take the id and dimension of the first pivot of the counted table; only
    // their coordinates differ.
    for (int32_t p = 0; p < kBarePivots; ++p) {
      bare += t[0] + " " + t[1] + "\n";
      // The number is appended as digits, not added. Pivot 0 starts with "0.001", which is 1 after
      // the scale of 1000, and the last coordinate of pivot 2 is "0.0018", which is 1.8.
      for (int32_t j = 0; j < kDim; ++j) bare += "0.00" + std::to_string(p * 7 + j + 1) + " ";
      bare += "\n";
    }
    f->files["bare.txt"] = bare;
    std::string queries;
    write_colour_data(f->folder + "queries.txt", kQueries, kDim, 5, kN);
    f->files["queries.txt"] = read_file(f->folder + "queries.txt");
    std::string sort_input;
    std::mt19937 rng(7);
    // First values lie between -20 and 79, so the sort meets negative and, with 40 records, quite
    // possibly equal keys.
    for (int i = 0; i < 40; ++i)
      sort_input += std::to_string(int(rng() % 100) - 20) + " " +
                    std::to_string(int(rng() % 1000)) + " " +
                    std::to_string(int(rng() % 7)) + "\n";
    f->files["sort.txt"] = sort_input;

    std::unique_ptr<Object[]> objs =
        read_objects(f->cfg.data_path, kN, kDim, f->cfg.scale);
    for (int32_t i = 0; i < kN; ++i) f->objects.push_back(objs[i]);
    const std::vector<float> qv =
        read_values(f->folder + "queries.txt", kQueries * kDim, 1000.0f, "q");
    for (int32_t i = 0; i < kQueries; ++i) {
      Object q;
      q.id = i;
      q.dim = kDim;
      q.data.reset(new float[kDim]);
      for (int32_t j = 0; j < kDim; ++j) q.data[j] = qv[i * kDim + j];
      std::vector<double> d;
      for (const Object& o : f->objects)
        d.push_back(q.distance(o, f->cfg.distance));
      std::sort(d.begin(), d.end());
      // With kK = 5 this is d[4], the fifth smallest distance.
      f->kth.push_back(d[kK - 1]);
      f->queries.push_back(q);
    }
    return f;
  }();
  return *f;
}

// ---------------------------------------------------------------------------
// The readers, each driven the way its program drives it.

// Opens the index of `dir` as the query programs do (open_index_files,
// on blocks of this size) and runs the queries with the best-first, the
// deferred and the box-growing search; `exact` when the records are
// undamaged, so that every distance must be the true one.
void query_index(const std::string& dir, bool exact) {
  const Fixture& f = fixture();
  Cache cache(6, kBlock);
  IndexSettings s = f.cfg.index_settings(0);
  s.folder = dir;
  MetricIndex index(s);
  open_index_files(index, &cache, "mutation_tests");

  std::vector<SortEntry> list;
  MetricIndexTestAccess::search_state(index).result_sink = &list;
  const std::function<double(const Object&)> searches[] = {
      [&](const Object& q) { return index.knn_best_first(q, kK); },
      [&](const Object& q) { return index.knn_deferred(q, kK); },
      [&](const Object& q) { return index.knn_grow(q, kK, 1); },
  };
  const char* const names[] = {"knn_best_first", "knn_deferred", "knn_grow"};
  for (int s = 0; s < 3; ++s) {
    for (int32_t q = 0; q < kQueries; ++q) {
      const std::string at =
          std::string(names[s]) + ", query " + std::to_string(q) + ": ";
      cache.clear();
      list.clear();
      const double r = searches[s](f.queries[q]);
      if (std::isnan(r) || r < 0) unsound(at + "k-th distance " + std::to_string(r));
      if (exact && r != kNoResultRadius && r < f.kth[q])
        unsound(at + "k-th distance " + std::to_string(r) +
                " below the true " + std::to_string(f.kth[q]));
      if (list.size() > kK) unsound(at + "more than k results");
      std::vector<char> seen(kN, 0);
      for (const SortEntry& e : list) {
        if (e.id < 0 || e.id >= kN) unsound(at + "id " + std::to_string(e.id));
        if (seen[e.id]++) unsound(at + "id " + std::to_string(e.id) + " twice");
        if (!std::isfinite(e.dist) || e.dist < 0)
          unsound(at + "distance " + std::to_string(e.dist));
        if (exact && e.dist != f.queries[q].distance(f.objects[e.id], f.cfg.distance))
          unsound(at + "object " + std::to_string(e.id) + " at " +
                  std::to_string(e.dist) + ", not at its true distance");
      }
    }
  }
  MetricIndexTestAccess::search_state(index).result_sink = nullptr;
  index.tree->close();
}

void read_table(const std::string& dir, const std::string& text, bool bare) {
  MetricIndex index;
  index.dim = kDim;
  if (bare) index.num_piv = kBarePivots;
  const float scale = bare ? 1000.0f : 1.0f;
  index.read_pivot_table(
      dir, bare ? PivotTableLayout::kBare : PivotTableLayout::kCounted, scale,
      false);
  std::vector<std::string> t = tokens_of(text);
  size_t at = 0;
  int32_t count = kBarePivots;
  if (!bare && (t.empty() || !whole_int(t[at++], &count)))
    unsound("a table without a count was read");
  if (count != index.num_piv)
    unsound(std::to_string(index.num_piv) + " pivots read of " +
            std::to_string(count));
  for (int32_t p = 0; p < count; ++p) {
    int32_t id, dim;
    if (at + 2 + kDim > t.size() || !whole_int(t[at], &id) ||
        !whole_int(t[at + 1], &dim) || dim != kDim)
      unsound("pivot " + std::to_string(p) + " read from a damaged line");
    at += 2;
    const Object& piv = index.pivots[p];
    if (piv.id != id || piv.dim != kDim) unsound("pivot id or dimension");
    for (int32_t j = 0; j < kDim; ++j) {
      float v;
      if (!finite_value(t[at++], scale, &v) || !(piv.data[j] == v))
        unsound("coordinate " + std::to_string(j) + " of pivot " +
                std::to_string(p));
    }
  }
}

void read_data(const std::string& dir) {
  const Fixture& f = fixture();
  std::unique_ptr<Object[]> o =
      read_objects(dir + "data.txt", kN, kDim, f.cfg.scale);
  std::vector<float> got;
  for (int32_t i = 0; i < kN; ++i) {
    // The id of an object must be its position in the file, whatever the damaged text holds.
    if (o[i].id != i || o[i].dim != kDim) unsound("object header");
    for (int32_t j = 0; j < kDim; ++j) got.push_back(o[i].data[j]);
  }
  expect_values(got, read_file(dir + "data.txt"), f.cfg.scale);
}

void read_queries(const std::string& dir) {
  const std::vector<float> got =
      read_values(dir + "queries.txt", kQueries * kDim, 1000.0f, "query file");
  // expect_values goes by the length of what it gets, so a short result has to be caught here.
  if (got.size() != static_cast<size_t>(kQueries * kDim)) unsound("count");
  expect_values(got, read_file(dir + "queries.txt"), 1000.0f);
}

// The arguments point to record pointers, and the first value of each record decides. Comparing
// instead of subtracting keeps small differences from being lost in the integer result.
int32_t by_first(const void* a, const void* b) {
  const double x = (*static_cast<double* const*>(a))[0];
  const double y = (*static_cast<double* const*>(b))[0];
  return x < y ? -1 : (x > y ? 1 : 0);
}

void sort_file(const std::string& dir) {
  ExtSortVector s;
  s.dim = kSortDim;
  s.compare_func = by_first;
  s.init(3, dir + "sort.txt", dir + "sorted.txt");
  s.esort();
  // Well formed, in order, and the records of the input when its values
  // are whole numbers.
  const std::vector<std::string> t = tokens_of(read_file(dir + "sorted.txt"));
  // Makes the steps of kSortDim below safe: each record that is started is complete.
  if (t.size() % kSortDim != 0) unsound("a cut record in the output");
  std::multiset<std::vector<int32_t>> out;
  // The lowest int32 lets any first record pass. Equal first values in a row are also in order.
  int32_t prev = INT32_MIN;
  for (size_t i = 0; i < t.size(); i += kSortDim) {
    std::vector<int32_t> rec(kSortDim);
    for (int32_t j = 0; j < kSortDim; ++j)
      if (!whole_int(t[i + j], &rec[j])) unsound("output value " + t[i + j]);
    if (rec[0] < prev) unsound("output out of order");
    prev = rec[0];
    out.insert(rec);
  }
  const std::vector<std::string> in = tokens_of(read_file(dir + "sort.txt"));
  std::multiset<std::vector<int32_t>> want;
  for (size_t i = 0; i + kSortDim <= in.size(); i += kSortDim) {
    std::vector<int32_t> rec(kSortDim);
    // Damaged input such as "nan" or "1.5" leaves open which records should come out, so only the
    // checks on form and order apply then.
    for (int32_t j = 0; j < kSortDim; ++j)
      if (!whole_int(in[i + j], &rec[j])) return;  // no exact oracle
    want.insert(rec);
  }
  if (in.size() % kSortDim != 0) return;
  // Multisets are compared because records can occur twice, and the order among equal first values
  // is free.
  if (out != want) unsound("the output holds other records than the input");
}

// The records of a key list by the reader's rules: values are an optional
// sign and digits after white space; reading stops at the first value that
// cannot be read. False when a key word is out of range (fatal).
bool oracle_key_list(const std::string& text, int32_t keysize,
                     std::vector<LeafEntry>* records) {
  size_t i = 0;
  // Reads one value at the shared position `i` and moves it on. A sign without digits after it is
  // consumed and the read fails.
  auto number = [&](int64_t* v) {
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    const size_t start = i;
    uint64_t mag = 0;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) {
      // The magnitude stops growing at 2^40, so a long run of digits cannot overflow the 64 bits,
      // and the capped value still lies outside both the id range and the key word range.
      mag = std::min<uint64_t>(mag * 10 + (text[i] - '0'), 1ull << 40);
      ++i;
    }
    if (i == start) return false;
    *v = neg ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
    return true;
  };
  // A failed read stores 0 and fails every later read.
  for (bool failed = false; !failed;) {
    int64_t id;
    // An id that is missing, unreadable or out of range ends the list as its normal end: the
    // records before it count.
    if (!number(&id) || id < 0 || id > INT32_MAX) return true;
    LeafEntry e{{}, static_cast<int32_t>(id), 0};
    for (int32_t w = 0; w < keysize; ++w) {
      int64_t v = 0;
      // A record whose id was read is kept even if its key breaks off. With keysize 2, "7 5 x"
      // gives id 7 with the key {5, 0}, and the list ends there.
      if (failed || !number(&v)) {
        failed = true;
        v = 0;
      }
      if (v < 0 || v > UINT32_MAX) return false;
      e.key.push_back(static_cast<uint32_t>(v));
    }
    records->push_back(e);
  }
  return true;
}

void load_key_list(const std::string& dir) {
  const Fixture& f = fixture();
  {
    // Each run starts without the tree file that an earlier run may have left in the same folder.
    std::filesystem::remove(dir + "loaded.b");
    B_Tree tree;
    tree.init(dir + "loaded", kBlock, nullptr, f.keysize);
    tree.bulkload(dir + "bulkload.txt");
    tree.close();
  }
  std::vector<LeafEntry> want;
  // The load above has returned, so the reader accepted the list. If the oracle calls a key word
  // out of range, the load should have ended with a message.
  if (!oracle_key_list(read_file(dir + "bulkload.txt"), f.keysize, &want))
    unsound("a key word out of range was loaded");
  // An unsorted list need not keep its order in the tree: the records as
  // a multiset.
  const TreeShape shape = read_tree(dir + "loaded");
  // Ordering by id and then key makes the two lists comparable whatever order the tree gave to
  // equal or unsorted keys.
  auto sorted = [](const std::vector<LeafEntry>& v) {
    std::vector<std::pair<int32_t, std::vector<uint32_t>>> r;
    for (const LeafEntry& e : v) r.push_back({e.id, e.key});
    std::sort(r.begin(), r.end());
    return r;
  };
  if (shape.entries.size() != want.size())
    unsound(std::to_string(shape.entries.size()) + " entries loaded of " +
            std::to_string(want.size()));
  if (sorted(shape.entries) != sorted(want))
    unsound("the tree holds other records than the list");
}

// ---------------------------------------------------------------------------

struct Reader {
  const char* name;
  // Name and source differ for the bare pivot table: the bytes of bare.txt are written as
  // ptable.txt, the name under which the table is looked for.
  const char* file;    // the file mutated, as the reader finds it
  const char* source;  // its valid bytes in the fixture
  int32_t block;       // block length of a block file, else 0
  // Most readers need the folder alone. The pivot table readers also take the mutated bytes, as
  // the text to check against.
  std::function<void(const std::string& dir, const std::string& bytes)> run;
};

const std::vector<Reader>& readers() {
  // The position in this list is the test parameter and enters the folder name and the mutation
  // numbers, so a new reader belongs at the end and the range of the instantiation has to grow
  // with it. The tree file runs with exact distances because its object file is undamaged; the
  // object file itself can only be checked for sound results.
  static const std::vector<Reader> r = {
      {"tree file", "nasa.b", "nasa.b", kBlock,
       [](const std::string& d, const std::string&) { query_index(d, true); }},
      {"object file", "nasa.raf", "nasa.raf", kBlock,
       [](const std::string& d, const std::string&) { query_index(d, false); }},
      {"counted pivot table", "ptable.txt", "ptable.txt", 0,
       [](const std::string& d, const std::string& b) { read_table(d, b, false); }},
      {"bare pivot table", "ptable.txt", "bare.txt", 0,
       [](const std::string& d, const std::string& b) { read_table(d, b, true); }},
      {"data file", "data.txt", "data.txt", 0,
       [](const std::string& d, const std::string&) { read_data(d); }},
      {"query file", "queries.txt", "queries.txt", 0,
       [](const std::string& d, const std::string&) { read_queries(d); }},
      {"sort input", "sort.txt", "sort.txt", 0,
       [](const std::string& d, const std::string&) { sort_file(d); }},
      {"key list", "bulkload.txt", "bulkload.txt", 0,
       [](const std::string& d, const std::string&) { load_key_list(d); }},
  };
  return r;
}

class MutationTest : public testing::TestWithParam<size_t> {};

TEST_P(MutationTest, DamagedInputsEndSoundlyOrWithAMessage) {
  const Fixture& f = fixture();
  const Reader& reader = readers()[GetParam()];
  const int runs = env_int("TESSALY_FUZZ_RUNS", 300);
  const uint64_t first = env_int("TESSALY_FUZZ_START", 13);
  const std::string dir =
      fresh_folder("mutation_" + std::to_string(GetParam()));
  // Every other file as valid.
  for (const auto& [name, bytes] : f.files) write_file(dir + name, bytes);
  write_file(dir + "ptable.txt", f.files.at("ptable.txt"));

  // The valid input itself gives a sound result.
  write_file(dir + reader.file, f.files.at(reader.source));
  // If the valid input failed or was refused, the verdicts on damaged copies would mean nothing,
  // so the test stops there.
  const Verdict valid = run_child(
      dir, [&] { reader.run(dir, f.files.at(reader.source)); }, 20.0);
  ASSERT_TRUE(valid.pass && !valid.refused)
      << reader.name << " fails on its valid input: "
      << (valid.refused ? "a message" : valid.category) << "\n"
      << read_file(dir + "child.out").substr(0, 2000) << valid.detail;

  int refused = 0;
  for (int i = 0; i < runs; ++i) {
    const uint64_t number = first + i;
    // The reader number is far below 7919, so no two pairs of run and reader share a start: run 13
    // of reader 2 starts from 13 * 7919 + 2 = 102949. One run can be repeated alone with its
    // number as TESSALY_FUZZ_START and TESSALY_FUZZ_RUNS set to 1.
    Mutator mutator(number * 7919 + GetParam(), reader.block);
    // Each run damages the valid bytes afresh, so the damage doesn't add up from run to run and no
    // run depends on the one before.
    const Mutation m = mutator.mutate(f.files.at(reader.source));
    write_file(dir + reader.file, m.bytes);
    const Verdict v =
        run_child(dir, [&] { reader.run(dir, m.bytes); }, 20.0);
    refused += v.refused;
    if (!v.pass) {
      // Not fatal, so the remaining runs still go on and one pass shows all failing numbers.
      ADD_FAILURE() << reader.name << ": run " << number << " (" << m.what
                    << "): " << v.category << "\n"
                    << v.detail;
    }
  }
  std::cout << reader.name << ": " << runs - refused << " of " << runs
            << " damaged inputs read soundly, " << refused
            << " refused with a message\n";
}

INSTANTIATE_TEST_SUITE_P(Readers, MutationTest,
                         testing::Range<size_t>(0, 8),
                         [](const testing::TestParamInfo<size_t>& p) {
                           std::string n = readers()[p.param].name;
                           // The test framework takes only letters, digits and underscores in
                           // these names: "bare pivot table" becomes "bare_pivot_table".
                           for (char& c : n) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

}  // namespace

#include "storage/text_scan.h"

#include <cerrno>

#include <sys/stat.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "storage/text_stream.h"
#include "tests/read_faults.h"
#include "tests/storage/storage_test_util.h"

namespace {

// "%g" keeps six significant digits, so 2147483648 appears as "2.14748e+09", and it preserves the
// sign of -0.
std::string shown(double v) {
  char s[32];
  snprintf(s, sizeof s, "%g", v);
  return s;
}

// Each scanner reads up to three values of `path`; its results, blank
// separated, end with "end" (the input ran out) or "fail" (the scanner
// refused the text).
std::string by_extraction(const std::string& path) {
  ExtractionScanner in(path, "test");
  std::string r;
  for (int i = 0; i < 3; ++i) {
    int32_t v;
    if (!in.read_int(&v)) return r + "fail";
    r += std::to_string(v) + " ";
  }
  return r;
}

std::string by_extraction_words(const std::string& path) {
  ExtractionScanner in(path, "test");
  std::string r;
  for (int i = 0; i < 3; ++i) {
    uint32_t v;
    const ExtractionScanner::Word w = in.read_word(&v);
    if (w == ExtractionScanner::Word::kFailed) return r + "fail";
    if (w == ExtractionScanner::Word::kOutOfRange) return r + "range";
    r += std::to_string(v) + " ";
  }
  return r;
}

std::string by_percent_d(const std::string& path, bool wide) {
  FILE* f = fopen(path.c_str(), "rb");
  std::string r;
  for (int i = 0; i < 3; ++i) {
    int64_t v;
    int32_t narrow = 0;
    // Blanks are skipped first to tell a clean end from a refusal, since the scan calls return
    // only true or false.
    if (skip_space_to_end(f)) {
      r += "end";
      break;
    }
    const bool ok =
        wide ? scan_percent_d_wide(f, &v) : scan_percent_d(f, &narrow);
    // The narrow scan fills a variable of its own; starting at 0, it is defined here even when the
    // scan failed.
    if (!wide) v = narrow;
    if (!ok) {
      r += "fail";
      break;
    }
    r += std::to_string(v) + " ";
  }
  fclose(f);
  return r;
}

std::string by_percent_lf(const std::string& path, bool libc) {
  FILE* f = fopen(path.c_str(), "rb");
  std::string r;
  for (int i = 0; i < 3; ++i) {
    double v;
    ScanLf s;
    if (libc) {
      const int got = fscanf(f, " %lf", &v);
      // fscanf returns 1 for a converted value, EOF when the input ends before any conversion, and
      // 0 when the text does not match.
      s = got == 1 ? ScanLf::kNumber : got == EOF ? ScanLf::kEnd : ScanLf::kBad;
    } else {
      s = scan_percent_lf(f, &v);
    }
    if (s != ScanLf::kNumber) {
      r += s == ScanLf::kEnd ? "end" : "fail";
      break;
    }
    r += shown(v) + " ";
  }
  fclose(f);
  return r;
}

std::string by_tokens(const std::string& path, bool ints) {
  TextTokens in;
  if (!in.open(path, "test")) return "no file";
  std::string r;
  for (int i = 0; i < 3; ++i) {
    float f;
    int32_t n;
    // Both a bad token and the end of the file make the call return false; only this flag
    // separates them.
    bool bad = false;
    const bool ok = ints ? in.next_int32(n, bad) : in.next_float(f, bad);
    if (!ok) return r + (bad ? "fail" : "end");
    r += (ints ? std::to_string(n) : shown(f)) + " ";
  }
  return r;
}

// One record of two values a line.
std::string by_int_line(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  IntLineScanner in(f);
  in.begin();
  std::string r;
  IntLineScanner::Result res = IntLineScanner::Result::kOk;
  for (int i = 0; i < 2 && res == IntLineScanner::Result::kOk; ++i) {
    int32_t v;
    res = in.next(&v);
    if (res == IntLineScanner::Result::kOk) r += std::to_string(v) + " ";
  }
  if (res == IntLineScanner::Result::kOk) res = in.finish();
  // Indexed by the numeric value of Result, so the order must match the enumerators.
  const char* names[] = {"ok", "fail", "short", "long"};
  r += names[static_cast<int>(res)];
  if (res == IntLineScanner::Result::kShort || res == IntLineScanner::Result::kLong)
    r += " " + std::to_string(in.words()) + "@" + std::to_string(in.line_number());
  fclose(f);
  return r;
}

// Every scanner on the same inputs: each keeps its own reading rule. The
// extraction rule is checked against std::istream, the " %lf" rule
// against fscanf.
TEST(TextScanTest, EveryRuleOnTheSameInputs) {
  struct Case {
    const char* name;
    std::string text;
    const char* extraction;  // read_int
    const char* words;       // read_word
    const char* percent_d;
    const char* percent_d_wide;
    const char* percent_lf;
    const char* floats;  // whole tokens
    const char* ints;    // whole tokens
    const char* line;    // one line of two "%d" values
  };
  // 3,145,728 zeros, enough to exceed any small fixed buffer and the range of a double.
  const std::string zeros(3 << 20, '0');
  // For "0x1p3 4" the integer rules take the 0 and stop at the x, "%lf" reads 1 * 2^3 = 8, and the
  // whole-token integer rule rejects everything. The long token is consumed whole by the wide scan
  // and by "%lf", so both still find the 2 behind it. The text with a NUL is given an explicit
  // length, since a plain literal would end there, and the byte-order mark is a separate literal
  // so that its last escape does not swallow the 7.
  const Case cases[] = {
      {"plus", "+5", "5 fail", "5 fail", "5 end", "5 end", "5 end", "5 end", "5 end",
       "5 short 1@1"},
      {"minus zero", "-0", "0 fail", "0 fail", "0 end", "0 end", "-0 end", "-0 end",
       "0 end", "0 short 1@1"},
      {"beyond int32", "2147483648 1", "fail", "2147483648 1 fail", "fail",
       "2147483648 1 end", "2.14748e+09 1 end", "2.14748e+09 1 end", "fail",
       "fail"},
      {"bare exponent", "1e 2", "1 fail", "1 fail", "1 fail", "1 fail", "1 2 end",
       "fail", "fail", "1 fail"},
      {"hex float", "0x1p3 4", "0 fail", "0 fail", "0 fail", "0 fail", "8 4 end",
       "8 4 end", "fail", "0 fail"},
      {"byte-order mark", "\xEF\xBB\xBF" "7 8", "fail", "fail", "fail",
       "fail", "fail", "fail", "fail", "fail"},
      {"NUL", std::string("3\0 4", 4), "3 fail", "3 fail", "3 fail",
       "3 fail", "3 fail", "fail", "fail", "3 fail"},
      {"long token", "1" + zeros + " 2", "fail", "range", "fail", "4294967297 2 end",
       "inf 2 end", "fail", "fail", "fail"},
      {"line end in a list", "1\n2 3", "1 2 3 ", "1 2 3 ", "1 2 3 ",
       "1 2 3 ", "1 2 3 ", "1 2 3 ", "1 2 3 ", "1 short 1@1"},
      {"longer line", " 1 2 3\n4", "1 2 3 ", "1 2 3 ", "1 2 3 ", "1 2 3 ",
       "1 2 3 ", "1 2 3 ", "1 2 3 ", "1 2 long 3@1"},
      {"blank lines, CR LF", "\n\n5\t6\r\n", "5 6 fail", "5 6 fail", "5 6 end",
       "5 6 end", "5 6 end", "5 6 end", "5 6 end", "5 6 ok"},
  };
  const std::string path = temp_path("in.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.text);
    EXPECT_EQ(by_extraction(path), c.extraction);
    EXPECT_EQ(by_extraction_words(path), c.words);
    EXPECT_EQ(by_percent_d(path, false), c.percent_d);
    EXPECT_EQ(by_percent_d(path, true), c.percent_d_wide);
    EXPECT_EQ(by_percent_lf(path, false), c.percent_lf);
    EXPECT_EQ(by_tokens(path, false), c.floats);
    EXPECT_EQ(by_tokens(path, true), c.ints);
    EXPECT_EQ(by_int_line(path), c.line);

    std::istringstream is(c.text);
    std::string oracle;
    int32_t v;
    // The count is tested before extracting, so no fourth read takes place that could set the fail
    // state after three good values.
    for (int i = 0; i < 3 && (is >> v); ++i) oracle += std::to_string(v) + " ";
    if (is.fail()) oracle += "fail";
    EXPECT_EQ(by_extraction(path), oracle);
    EXPECT_EQ(by_percent_lf(path, false), by_percent_lf(path, true));
  }
}

TEST(TextScanTest, EchoShowsBytesAndCutsLongTokens) {
  struct Case {
    const char* name;
    std::string tok;
    std::string want;
  };
  // A backslash is doubled so that text which already looks like an escape stays distinct from an
  // escaped byte. In "1\0002" the octal escape ends after three digits, leaving the bytes 1, NUL
  // and 2. A token of exactly kEchoBytes is shown whole; only a longer one gets the dots.
  const Case cases[] = {
      {"plain", "1.5x", "1.5x"},
      {"NUL", std::string("1\0002", 3), "1\\x002"},
      {"byte-order mark", "\xEF\xBB\xBF" "1", "\\xef\\xbb\\xbf1"},
      {"backslash, tab", "a\\b\tc", "a\\\\b\\x09c"},
      {"at the limit", std::string(kEchoBytes, '7'), std::string(kEchoBytes, '7')},
      {"3 MB", std::string(3 << 20, '7'), std::string(kEchoBytes, '7') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(echo_token(c.tok), c.want);
  }
}

// The one-object-a-line layout, once shown, holds; other layouts read on.
TEST(TextScanTest, ObjectLinesHoldTheLayoutOnceShown) {
  struct Case {
    const char* name;
    const char* text;
    std::string want;  // the first fault, or "" when all six objects read
  };
  const Case cases[] = {
      {"one a line", "1 2\n3 4\n5 6\n7 8\n9 10\n11 12\n", ""},
      {"no line end at the end", "1 2\n3 4\n5 6\n7 8\n9 10\n11 12", ""},
      {"blank lines between", "1 2\n\n3 4\n5 6\r\n7 8\n9 10\n11 12\n", ""},
      {"all on one line", "1 2 3 4 5 6 7 8 9 10 11 12\n", ""},
      {"each over two lines", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", ""},
      {"first object over two lines", "1\n2 3 4\n5 6 7 8\n9 10 11 12\n", ""},
      {"short line", "1 2\n3 4\n5\n6 7\n8 9\n10 11\n12 13\n",
       "line 3 of F holds 1 values, not 2 (it ends inside object 2)"},
      {"long line", "1 2\n3 4 5\n6 7\n8 9\n10 11\n12 13\n",
       "line 2 of F holds 3 values, not 2 (object 1 ends inside it)"},
      {"long last line", "1 2\n3 4\n5 6\n7 8\n9 10\n11 12 13 14\n",
       "line 6 of F holds 4 values, not 2 (object 5 ends inside it)"},
      {"two objects on line 1", "1 2 3 4\n5 6\n7 8\n9 10\n11 12\n", ""},
  };
  const std::string path = temp_path("objects.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.text);
    TextTokens in;
    ASSERT_TRUE(in.open(path, "test"));
    ObjectLines lines(in, 2);
    std::string fault;
    for (int64_t i = 0; i < 6 && fault.empty(); ++i) {
      for (int32_t j = 0; j < 2 && fault.empty(); ++j) {
        float v;
        ASSERT_EQ(in.next_value(1, v), TextTokens::Value::kOk);
        // Asked after every single value, as a line may end too early after the first value or run
        // on after the second. The loops stop at the first fault, so that one is compared.
        if (lines.broken_after(i, j, "F")) fault = lines.fault();
      }
    }
    EXPECT_EQ(fault, c.want);
  }
}

TEST(TextFileTest, OnlyRegularFilesOpen) {
  const std::string dir = temp_path("dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string fifo = dir + "/fifo";
  // Nothing ever writes to this pipe. An ordinary blocking open for reading would wait forever, so
  // the test also shows that the opener does not.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = dir + "/file";
  write_file(file, "12");
  struct Case {
    const char* name;
    std::string path;
    OpenedFile::Fault fault;
    const char* kind;
  };
  const Case cases[] = {
      {"file", file, OpenedFile::Fault::kNone, ""},
      {"named pipe", fifo, OpenedFile::Fault::kNotRegular, "a named pipe"},
      {"directory", dir, OpenedFile::Fault::kNotRegular, "a directory"},
      {"device", "/dev/null", OpenedFile::Fault::kNotRegular, "a character device"},
      {"missing", dir + "/none", OpenedFile::Fault::kCannotOpen, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenedFile f = try_open_regular_file(c.path);
    EXPECT_EQ(f.fault, c.fault);
    EXPECT_STREQ(f.kind, c.kind);
    // A descriptor is handed out exactly when there is no fault, and the caller has to close it.
    EXPECT_EQ(f.fd >= 0, c.fault == OpenedFile::Fault::kNone);
    if (f.fd >= 0) {
      EXPECT_EQ(f.identity.size, 2);
      close(f.fd);
    }
  }
  // Two opens of an unchanged file must give equal identities. The rewrite changes the size from 2
  // to 3 bytes, so the difference does not depend on how finely the file system keeps time.
  FileIdentity a, b;
  close(open_regular_file(file, "t", &a));
  close(open_regular_file(file, "t", &b));
  EXPECT_EQ(a, b);
  write_file(file, "123");
  close(open_regular_file(file, "t", &b));
  EXPECT_FALSE(a == b);
  // The directory must be emptied first, because rmdir removes only empty ones.
  std::remove(fifo.c_str());
  std::remove(file.c_str());
  rmdir(dir.c_str());
}

TEST(TextFileDeathTest, OpenNamesTheFileAndTheReason) {
  const std::string fifo = temp_path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FATAL(open_regular_file(fifo, "reader"),
               "^reader - " + fifo + " is not a regular file \\(a named pipe\\)\n$");
  EXPECT_FATAL(open_regular_file(fifo + "x", "reader"),
               "^reader - could not open " + fifo + "x: No such file or directory\n$");
  TextTokens in;
  // open can return false, but a path that is not a regular file ends the program instead, with
  // the caller's name in front.
  EXPECT_FATAL(in.open(fifo, "read_objects"),
               "^read_objects - " + fifo + " is not a regular file \\(a named pipe\\)\n$");
  std::remove(fifo.c_str());
}

// A read that fails, the second of a file longer than every scanner's
// buffer, is no end of the text: each scanner ends the program naming the
// file and the reason (before, TextTokens and the extraction rule took it
// for the end of the file).
TEST(TextScanDeathTest, ReadErrorIsNoEndOfTheFile) {
  const std::string path = temp_path("big");
  std::string text;
  while (text.size() < (3u << 20) / 2) text += "1234567 ";
  write_file(path, text);
  struct Case {
    const char* name;
    void (*read_all)(const std::string& path);
  };
  const Case cases[] = {
      {"whole tokens",
       [](const std::string& p) {
         TextTokens in;
         in.open(p, "reader");
         std::string_view tok;
         while (in.next(tok)) {
         }
       }},
      {"stream extraction",
       [](const std::string& p) {
         ExtractionScanner in(p, "reader");
         int32_t v;
         while (in.read_int(&v)) {
         }
       }},
      {"a stream",
       [](const std::string& p) {
         TextStream in;
         in.open(p, "reader");
         int32_t v;
         while (!skip_space_to_end(in.file()) && scan_percent_d(in.file(), &v)) {
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FATAL(
        {
          fail_reads_of(path, 2);
          c.read_all(path);
          printf("read to the end\n");
        },
        "^reader - could not read " + path + ": Input/output error\n$");
  }
}

TEST(TextStreamTest, OpensRegularFilesAndReportsWriteFaults) {
  const std::string fifo = temp_path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TextStream in;
  EXPECT_FALSE(in.open(fifo, "reader"));  // at once, without a writer
  EXPECT_EQ(open_fault_text(fifo, in.opened()),
            fifo + " is not a regular file (a named pipe)");
  EXPECT_FALSE(in.open(fifo + "x", "reader"));
  EXPECT_EQ(open_fault_text(fifo + "x", in.opened()),
            "could not open " + fifo + "x: No such file or directory");
  std::remove(fifo.c_str());

  const std::string file = temp_path("out");
  TextOutput out;
  ASSERT_EQ(out.create(file), 0);
  fprintf(out.file(), "%d %s\n", 12, "ab");
  EXPECT_EQ(out.finish(), 0);
  EXPECT_EQ(read_file(file), "12 ab\n");
  ASSERT_TRUE(in.open(file, "reader"));
  int32_t v = 0;
  EXPECT_TRUE(scan_percent_d(in.file(), &v));
  EXPECT_EQ(v, 12);
  EXPECT_EQ(ftell(in.file()), 2);
  in.close();
  EXPECT_EQ(TextOutput().create(temp_path("no") + "/x"), ENOENT);
  TextOutput full;
  ASSERT_EQ(full.create("/dev/full"), 0);
  fprintf(full.file(), "x\n");
  EXPECT_EQ(full.finish(), ENOSPC);
}

}  // namespace

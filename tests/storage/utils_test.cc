/*
 * Pins down small helpers for comparison, paths, text, bits, random numbers and time with fixed
 * inputs and results, then checks the message text of the calls that end the program. The tests
 * are independent, except that calls within one may share a cursor or the generator's state and so
 * depend on their order.
 */
#include "storage/utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "storage/fatal.h"
#include "storage/platform.h"
#include "tests/fatal.h"


TEST(UtilsTest, CompareWithTolerance) {
  // A gap of 0.0000005 counts as equal and one of 0.000002 does not, so the tolerance lies between
  // them.
  EXPECT_EQ(compare_with_tolerance(1.0, 1.0000005), 0);
  EXPECT_EQ(compare_with_tolerance(1.0, 1.000002), -1);
  EXPECT_EQ(compare_with_tolerance(1.000002, 1.0), 1);
}

TEST(UtilsTest, PathsAndTokens) {
  struct Case { const char* path; const char* file; const char* dir; };
  // The directory keeps its final slash, so directory plus file name gives back the path. A
  // backslash is an ordinary character.
  const Case cases[] = {
      {"a/b/c.txt", "c.txt", "a/b/"},
      {"c.txt", "c.txt", ""},
      {"a/b/", "", "a/b/"},
      {"a\\b", "a\\b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(get_file_name(c.path), c.file);
    EXPECT_EQ(get_path(c.path), c.dir);
  }
  // Each call moves cur on. Only blanks separate words, so the tab stays inside "ab\tc"; at the
  // end cur stays on the terminator, and further calls return '\0' or "".
  const char* text = "  ab\tc  d";
  const char* cur = text;
  EXPECT_EQ(next_word(&cur), "ab\tc");
  EXPECT_EQ(next_nonblank(&cur), 'd');
  EXPECT_EQ(next_nonblank(&cur), '\0');
  EXPECT_EQ(next_word(&cur), "");
}

TEST(UtilsTest, PowerOfTwoAndIntDistance) {
  for (int32_t x = 1; x < 5000; x++) {
    // The bit test would also accept 0, so the loop starts at 1.
    EXPECT_EQ(is_power_of_two(x), (x & (x - 1)) == 0) << x;
  }
  EXPECT_TRUE(is_power_of_two(1 << 30));
  int32_t a[] = {1, 2}, b[] = {4, 6};
  // 3 * 3 + 4 * 4 = 25, with no root taken.
  EXPECT_EQ(squared_distance_int(a, b, 2), 25.0);
}

TEST(UtilsTest, PrintBitsAndIndent) {
  testing::internal::CaptureStdout();
  // 5 in four bits is 0101 and a line end; indent 2 gives six blanks, three a level, and a
  // negative level prints nothing.
  print_bits(5, 4);
  print_indent(2);
  print_indent(-1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0101\n      ");
}

TEST(PlatformTest, RandIsTheClassicSequence) {
  ms_srand(1);
  // First values of the 15-bit generator started at 1.
  const int32_t want[] = {41, 18467, 6334, 26500, 19169};
  for (int32_t w : want) EXPECT_EQ(ms_rand(), w);
  EXPECT_EQ(join_path("a", "b.txt"), "a/b.txt");
  EXPECT_EQ(itoa_text(-42), "-42");
  int64_t t0 = clock_ms();
  EXPECT_GE(t0, 0);
  EXPECT_GE(clock_ms(), t0);
}

TEST(UtilsDeathTest, ErrorWritesTextAndExits) {
  // The percent signs must come out unchanged: the text is not used as a format.
  EXPECT_FATAL(error("100% %s %d\n", true), "^100% %s %d\n$");
  EXPECT_FATAL(error("", true), "^$");
  EXPECT_FATAL(open_text_file("x", 'a'),
               "^error in the 2nd parameter in calling opefile$");
  EXPECT_FATAL(open_text_file("/nonexistent/dir/f", 'r'),
               "could not open file /nonexistent/dir/f\n");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(error("warn", false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "warn");
}

TEST(FatalDeathTest, MessageOnStandardOutputThenExitOne) {
  const std::string long_path(3000, 'p');
  EXPECT_FATAL(fatal("Thing::do - %d of %s\n", 7, "eight"),
               "^Thing::do - 7 of eight\n$");
  // A 3000-character path must appear whole, not cut to a buffer's size.
  EXPECT_FATAL(fatal("%s\n", long_path.c_str()), "^" + long_path + "\n$");
  EXPECT_FATAL(fatal_errno(ENOENT, "could not open %s", "a/b"),
               "^could not open a/b: No such file or directory\n$");
}

// Death-test helper: fatal messages go to standard output, death tests
// match standard error, so stdout is routed there first.
#ifndef TESTS_FATAL_H_
#define TESTS_FATAL_H_

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#define EXPECT_FATAL(stmt, re)                                       \
  EXPECT_EXIT(                                                       \
      {                                                              \
        fflush(stdout);                                              \
        dup2(2, 1);                                                  \
        stmt;                                                        \
      },                                                             \
      testing::ExitedWithCode(1), re)

#endif  // TESTS_FATAL_H_

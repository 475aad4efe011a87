// Runs the system's programs and tools as processes for the tests.
#ifndef TESTS_PROCESS_H_
#define TESTS_PROCESS_H_

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/files.h"
struct ProcessRun {
  int exit_code = -1;
  std::string out;  // standard output
};

// Runs `command` through the shell and collects its standard output.
inline ProcessRun run_command(const std::string& command) {
  ProcessRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[1 << 16];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, got);
  int status = pclose(pipe);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

// The word in single quotes for the shell.
inline std::string shell_quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q.push_back(c);
    }
  }
  q.push_back('\'');
  return q;
}

#endif  // TESTS_PROCESS_H_

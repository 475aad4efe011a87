// Runs the system's programs and tools as processes for the tests.
#ifndef TESTS_PROCESS_H_
#define TESTS_PROCESS_H_

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

// Starts the program argv[0] with its arguments in the folder `dir`, its
// standard output and error going to /dev/null, without waiting for it;
// `in_child`, when given, runs in the new process just before the program
// starts (to send its output elsewhere or to set its limits). Returns its
// process id, or -1.
inline pid_t start_process(const std::vector<std::string>& argv,
                           const std::string& dir,
                           const std::function<void()>& in_child = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (in_child) in_child();
    if (chdir(dir.c_str()) == 0) execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for the process `pid` to end; its wait status (-1 on failure).
inline int wait_process(pid_t pid) {
  int status = -1;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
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

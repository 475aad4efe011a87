// peak_rss REPORT COMMAND [ARGS...]
//
// Runs COMMAND with this process's standard streams, then writes its peak
// resident memory to the file REPORT in the form of the GNU time report,
// "Maximum resident set size (kbytes): N", and exits with the command's
// exit code (128 + signal number when a signal ended it). The benchmark
// script uses it where /usr/bin/time is missing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: peak_rss REPORT COMMAND [ARGS...]\n", stdout);
    return 1;
  }
  pid_t child = fork();
  if (child < 0) {
    perror("peak_rss - fork");
    return 1;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    perror("peak_rss - exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("peak_rss - wait");
    return 1;
  }
  FILE* report = fopen(argv[1], "w");
  if (report == nullptr ||
      fprintf(report, "Maximum resident set size (kbytes): %ld\n",
              usage.ru_maxrss) < 0 ||
      fclose(report) != 0) {
    perror("peak_rss - report");
    return 1;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

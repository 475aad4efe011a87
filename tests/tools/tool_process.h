// Runs a tool as a process for the tool tests.
#ifndef TESTS_TOOLS_TOOL_PROCESS_H_
#define TESTS_TOOLS_TOOL_PROCESS_H_

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

struct ToolRun {
  int exit_code = -1;
  std::string out;  // standard output
};

// Runs `command` through the shell and collects its standard output.
inline ToolRun run_tool(const std::string& command) {
  ToolRun run;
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
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

#endif  // TESTS_TOOLS_TOOL_PROCESS_H_

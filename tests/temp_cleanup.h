// Removal, at the end of a test binary, of the files and folders its tests
// made under the temp folder.
#ifndef TESTS_TEMP_CLEANUP_H_
#define TESTS_TEMP_CLEANUP_H_

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class TempCleanup {
 public:
  // Removes `path` (a file or a whole folder) when the process exits.
  static void add(const std::string& path) { instance().paths_.push_back(path); }

 private:
  TempCleanup() : owner_(getpid()) {}
  ~TempCleanup() {
    // Death-test children inherit the list; only the process that made the
    // paths removes them.
    if (getpid() != owner_) return;
    for (const std::string& p : paths_) {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
    }
  }
  static TempCleanup& instance() {
    static TempCleanup cleanup;
    return cleanup;
  }

  const pid_t owner_;
  std::vector<std::string> paths_;
};

#endif  // TESTS_TEMP_CLEANUP_H_

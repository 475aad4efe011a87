#include "driver/staged_build.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "storage/utils.h"

namespace {

// What the exit and signal handlers remove: the paths as plain C strings,
// made before any handler can run, since a signal handler may not allocate.
struct Pending {
  std::vector<std::string> files;  // staged paths, then the folder
  std::vector<const char*> paths;
  volatile sig_atomic_t armed = 0;
};
Pending* g_pending = nullptr;

void remove_pending() {
  if (g_pending == nullptr || !g_pending->armed) return;
  g_pending->armed = 0;
  const size_t n = g_pending->paths.size();
  for (size_t i = 0; i + 1 < n; ++i) unlink(g_pending->paths[i]);
  rmdir(g_pending->paths[n - 1]);
}

void on_signal(int sig) {
  remove_pending();
  signal(sig, SIG_DFL);
  raise(sig);
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

std::vector<std::string> build_file_names(const DriverConfig& cfg) {
  std::vector<std::string> names;
  if (cfg.pivot_mode != PivotMode::kBareTable) names.push_back("ptable.txt");
  for (const char* n : {"bulkload.txt", "nasa.b", "nasa.raf"})
    names.push_back(n);
  return names;
}

DriverConfig staged_config(const DriverConfig& cfg, const std::string& folder) {
  DriverConfig s = cfg;
  s.index_folder = folder;
  if (cfg.pivot_mode == PivotMode::kBareTable)
    s.table_folder = cfg.table_folder.empty() ? cfg.index_folder
                                              : cfg.table_folder;
  return s;
}

StagedBuild::StagedBuild(const std::string& index_folder,
                         const std::vector<std::string>& names)
    : index_folder_(index_folder), names_(names) {
  std::string tmpl = index_folder + ".build-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr)
    error("StagedBuild - could not make the build folder " + tmpl + ": " +
              strerror(errno) + "\n",
          true);
  folder_ = std::string(buf.data()) + "/";

  static Pending pending;
  g_pending = &pending;
  pending.files.clear();
  for (const std::string& n : names_) pending.files.push_back(folder_ + n);
  pending.files.push_back(folder_);
  pending.paths.clear();
  for (const std::string& f : pending.files) pending.paths.push_back(f.c_str());
  pending.armed = 1;
  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit(remove_pending);
    for (int sig : kSignals) {
      struct sigaction sa = {};
      sa.sa_handler = on_signal;
      sigemptyset(&sa.sa_mask);
      sigaction(sig, &sa, nullptr);
    }
  }
}

StagedBuild::~StagedBuild() { remove_pending(); }

void StagedBuild::commit() {
  // A signal that can be caught waits until every file is moved; only a
  // SIGKILL between two renames can leave the files of two builds.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kSignals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  const std::string dir = index_folder_.empty() ? "." : index_folder_;
  // Where the folder cannot be locked (a file system without locks), each
  // file is still moved whole.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) flock(fd, LOCK_EX);
  for (const std::string& n : names_) {
    const std::string from = folder_ + n, to = index_folder_ + n;
    if (rename(from.c_str(), to.c_str()) != 0)
      error("StagedBuild::commit - could not move " + from + " to " + to +
                ": " + strerror(errno) + "\n",
            true);
  }
  if (fd >= 0) close(fd);  // releases the lock
  g_pending->armed = 0;
  rmdir(folder_.c_str());
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

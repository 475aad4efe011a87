#include "driver/staged_build.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "storage/fatal.h"
#include "storage/folder_lock.h"
#include "storage/platform.h"

namespace {

// What the exit and signal handlers remove: the paths as plain C strings,
// made before any handler can run, since a signal handler may not allocate.
struct Pending {
  std::vector<std::string> files;  // staged paths, set-aside paths, folder
  std::vector<const char*> paths;  // nullptr: a path to keep
  volatile sig_atomic_t armed = 0;
};
Pending* g_pending = nullptr;

void remove_pending() {
  if (g_pending == nullptr || !g_pending->armed) return;
  g_pending->armed = 0;
  const size_t n = g_pending->paths.size();
  for (size_t i = 0; i + 1 < n; ++i)
    if (g_pending->paths[i] != nullptr) unlink(g_pending->paths[i]);
  rmdir(g_pending->paths[n - 1]);
}

// Keeps `path` when the staging folder is removed.
void keep_pending(const std::string& path) {
  for (size_t i = 0; i < g_pending->files.size(); ++i)
    if (g_pending->files[i] == path) g_pending->paths[i] = nullptr;
}

void on_signal(int sig) {
  remove_pending();
  signal(sig, SIG_DFL);
  raise(sig);
}

// SIGPIPE: standard output into a pipe that was closed (`| head`); SIGXFSZ:
// a file past the file size limit (`ulimit -f`).
constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,
                            SIGQUIT, SIGPIPE, SIGXFSZ};

// The file that a commit replaces is kept under this prefix in the staging
// folder until every file is in place.
constexpr char kSetAside[] = "replaced-";

// One file of a commit: what its name in the index folder held and what has
// been done with it so far.
struct Move {
  std::string staged, live, kept;
  bool had_old = false;     // `kept` holds the file that `live` held
  bool old_linked = false;  // as a second name: `live` still holds it too
  bool moved = false;       // `live` holds the new file
};

// link(2)'s errors for a file that can have no second name there (or an
// immutable one, which cannot be moved either).
bool no_second_names(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOTSUP || err == EMLINK;
}

std::string reason(const std::string& what, int err) {
  return "StagedBuild::commit - " + what + ": " + strerror(err) + "\n";
}

// Puts back what the moves done so far changed, last first. Returns the
// messages of what could not be put back (whose set-aside files are then
// kept in the staging folder).
std::string put_back(const std::vector<Move>& moves) {
  std::string failures;
  for (auto m = moves.rbegin(); m != moves.rend(); ++m) {
    if (m->had_old && (m->moved || !m->old_linked)) {
      if (!rename_path(m->kept, m->live)) {
        const int err = errno;
        failures +=
            reason("could not put " + m->kept + " back as " + m->live, err);
        keep_pending(m->kept);
      }
    } else if (m->moved && !rename_path(m->live, m->staged)) {
      const int err = errno;
      failures +=
          reason("could not take " + m->live + " back to " + m->staged, err);
    }
  }
  return failures;
}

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
    fatal_errno(errno, "StagedBuild - could not make the build folder %s",
                tmpl.c_str());
  folder_ = std::string(buf.data()) + "/";

  static Pending pending;
  g_pending = &pending;
  pending.files.clear();
  for (const std::string& n : names_) pending.files.push_back(folder_ + n);
  for (const std::string& n : names_)
    pending.files.push_back(folder_ + kSetAside + n);
  pending.files.push_back(folder_);
  pending.paths.clear();
  for (const std::string& f : pending.files) pending.paths.push_back(f.c_str());
  pending.armed = 1;
  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit(remove_pending);
    for (int sig : kSignals) {
      // A signal the program was started with ignored (`nohup`) stays
      // ignored.
      struct sigaction was = {};
      if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
        continue;
      struct sigaction sa = {};
      sa.sa_handler = on_signal;
      sigemptyset(&sa.sa_mask);
      sigaction(sig, &sa, nullptr);
    }
  }
}

StagedBuild::~StagedBuild() { remove_pending(); }

void StagedBuild::commit(ReportFile& report, const std::string& report_text) {
  // A signal that can be caught waits until the report and every file are
  // in place, or all put back; only a SIGKILL between two renames can leave
  // the files of two builds.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kSignals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  report.append(report_text);
  std::optional<FolderLock> lock(std::in_place, index_folder_,
                                 FolderLock::kExclusive);
  std::vector<Move> moves;
  std::string failure;
  for (const std::string& n : names_) {
    Move& m = moves.emplace_back();
    m.staged = folder_ + n;
    m.live = index_folder_ + n;
    m.kept = folder_ + kSetAside + n;
    // The file replaced stays at hand until the last file is in place: as
    // a second name, so that the index folder never misses it, or, on a
    // file system without second names, moved aside.
    struct stat st;
    if (lstat(m.live.c_str(), &st) == 0) {
      if (link_path(m.live, m.kept)) {
        m.had_old = m.old_linked = true;
      } else if (no_second_names(errno) && S_ISREG(st.st_mode) &&
                 rename_path(m.live, m.kept)) {
        m.had_old = true;
      } else {
        const int err = errno;
        failure =
            reason("could not set aside " + m.live + " as " + m.kept, err);
        break;
      }
    }
    if (!rename_path(m.staged, m.live)) {
      const int err = errno;
      failure = reason("could not move " + m.staged + " to " + m.live, err);
      break;
    }
    m.moved = true;
  }
  if (!failure.empty()) {
    failure += put_back(moves);
    lock.reset();
    report.cut_back();
    fatal("%s", failure.c_str());  // the exit handler removes the staging
  }
  lock.reset();
  remove_pending();         // the replaced files and the staging folder
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

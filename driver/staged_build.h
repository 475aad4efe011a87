// A build's files under temporary names: they are written in a folder of
// their own inside the index folder and get their names only when the whole
// build is done, so that a build that fails or is killed leaves the index
// that was there before, and builds into one folder never mix their files
// (the last to finish wins).
#ifndef DRIVER_STAGED_BUILD_H_
#define DRIVER_STAGED_BUILD_H_

#include <string>
#include <vector>

#include "driver/config.h"
#include "storage/report_file.h"

// The files that a build of `cfg` writes in its index folder: "ptable.txt"
// (not for kBareTable), "bulkload.txt", "nasa.b" and "nasa.raf".
std::vector<std::string> build_file_names(const DriverConfig& cfg);

// `cfg` with its index files in `folder`; a bare pivot table is still read
// from cfg's own index folder.
DriverConfig staged_config(const DriverConfig& cfg, const std::string& folder);

// One per process. Until commit, the staging folder and the files in it are
// removed when the program ends (returning or by a fatal message) and on
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGXFSZ (those of them
// that the program was not started with ignored, as `nohup` ignores
// SIGHUP); a SIGKILL leaves the folder ".build-XXXXXX" behind, and nothing
// else.
class StagedBuild {
 public:
  // Makes the fresh folder `index_folder` + ".build-XXXXXX/" for the files
  // `names`. `index_folder` ends with its separator (or is empty: the
  // working folder). A folder that cannot be made: a message and exit code 1.
  StagedBuild(const std::string& index_folder,
              const std::vector<std::string>& names);
  ~StagedBuild();
  StagedBuild(const StagedBuild&) = delete;
  StagedBuild& operator=(const StagedBuild&) = delete;

  // The staging folder, ending with '/'.
  const std::string& folder() const { return folder_; }

  // Appends `report_text` to `report`, then moves every file of `names`
  // from the staging folder to the index folder, holding an exclusive lock
  // of the index folder meanwhile (where the file system has locks), and
  // removes the staging folder with the files it replaced. The signals
  // above wait until both are done, so that the report and the index are
  // kept together or not at all:
  // - a report that cannot be written: ReportFile::append's message and
  //   exit code 1, and the staging folder is removed;
  // - a file that cannot be moved: every file moved so far is put back, so
  //   that the index folder holds wholly the index it held before, the
  //   report is cut back off the result file, then "StagedBuild::commit -
  //   could not move <from> to <to>: <reason>\n" and exit code 1.
  void commit(ReportFile& report, const std::string& report_text);

 private:
  std::string index_folder_;
  std::string folder_;
  std::vector<std::string> names_;
};

#endif  // DRIVER_STAGED_BUILD_H_

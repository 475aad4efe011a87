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

// The files that a build of `cfg` writes in its index folder: "ptable.txt"
// (not for kBareTable), "bulkload.txt", "nasa.b" and "nasa.raf".
std::vector<std::string> build_file_names(const DriverConfig& cfg);

// `cfg` with its index files in `folder`; a bare pivot table is still read
// from cfg's own index folder.
DriverConfig staged_config(const DriverConfig& cfg, const std::string& folder);

// One per process. Until commit, the staging folder and the files in it are
// removed when the program ends (returning or by a fatal message) and on
// SIGINT, SIGTERM, SIGHUP and SIGQUIT; a SIGKILL leaves the folder
// ".build-XXXXXX" behind, and nothing else.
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

  // Moves every file of `names` from the staging folder to the index
  // folder, holding an exclusive lock of the index folder meanwhile (where
  // the file system has locks), and removes the staging folder. A file that
  // cannot be moved: a message and exit code 1.
  void commit();

 private:
  std::string index_folder_;
  std::string folder_;
  std::vector<std::string> names_;
};

#endif  // DRIVER_STAGED_BUILD_H_
